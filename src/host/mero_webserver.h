// Host web-server settings: the ports of the box's own web desktop.
#ifndef MERO_HOST_MERO_WEBSERVER_H
#define MERO_HOST_MERO_WEBSERVER_H

#include <stdint.h>

#include <memory>

namespace merow3 {

// Reads the box's web-server settings when constructed.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &);
    uint16_t HttpPort() const;
    uint16_t HttpsPort() const;

private:
    uint16_t m_httpPort;
    uint16_t m_httpsPort;
};

// The box's web desktop as the engine configures it.
class ARK {
public:
    explicit ARK(const Engine &engine);
    ~ARK();
    // The configured ports (defaults 5000 and 5001 when none are set).
    uint16_t GetHttpPort() const;
    uint16_t GetHttpsPort() const;

private:
    uint16_t m_httpPort;
    uint16_t m_httpsPort;
};

}  // namespace merow3

#endif
