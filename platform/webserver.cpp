// Web-server settings of the box: the ports of its own web desktop, read from
// the platform's key-value settings file.
#include <stdlib.h>
#include <string.h>

#include "fault.h"
#include "host/mero_webserver.h"
#include "host/mlibc.h"
#include "base/box_names.h"

namespace {

const uint16_t I_DEFAULT_HTTP_PORT = 5000;
const uint16_t I_DEFAULT_HTTPS_PORT = 5001;

// The port stored under szKey; iDefault when absent or not a port 1..65535.
uint16_t ReadPort(const char *szKey, uint16_t iDefault)
{
    char szValue[16] = "";
    if (MLIBCFileGetKeyValue(MHOST_WEBSERVER_CONF, szKey, szValue, sizeof(szValue), 0) <= 0) {
        return iDefault;
    }
    if (szValue[0] < '0' || szValue[0] > '9' || strlen(szValue) > 5) {
        return iDefault;
    }
    char *pEnd = nullptr;
    long lPort = strtol(szValue, &pEnd, 10);
    if (*pEnd != '\0' || lPort < 1 || lPort > 65535) {
        return iDefault;
    }
    return static_cast<uint16_t>(lPort);
}

}  // namespace

namespace merow3 {

// The settings cannot fail to exist: an unreadable file, or an injected
// fault, gives the default ports.
Engine::Engine() : m_httpPort(I_DEFAULT_HTTP_PORT), m_httpsPort(I_DEFAULT_HTTPS_PORT)
{
    if (merohost::FaultHit("merow3::Engine")) {
        return;
    }
    m_httpPort = ReadPort("http_port", I_DEFAULT_HTTP_PORT);
    m_httpsPort = ReadPort("https_port", I_DEFAULT_HTTPS_PORT);
}

Engine::~Engine() = default;

Engine::Engine(const Engine &) = default;

uint16_t Engine::HttpPort() const
{
    return m_httpPort;
}

uint16_t Engine::HttpsPort() const
{
    return m_httpsPort;
}

ARK::ARK(const Engine &engine) : m_httpPort(engine.HttpPort()), m_httpsPort(engine.HttpsPort()) {}

ARK::~ARK() = default;

uint16_t ARK::GetHttpPort() const
{
    return m_httpPort;
}

uint16_t ARK::GetHttpsPort() const
{
    return m_httpsPort;
}

}  // namespace merow3
