// hubsim's WebAPI listeners, plain and TLS, on loopback ports they choose
// themselves, named "http0", "http1", ... and "https0", ...  A closed
// listener refuses connections (its open connections are dropped); it is
// reopened on the same port.
#ifndef HUBSIM_LISTENERS_H
#define HUBSIM_LISTENERS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "httplib_config.h"
#include "test_ca.h"
#include "webapi.h"

namespace hubsim {

class Listeners {
public:
    using Handler = std::function<void(const ListenerContext &, const httplib::Request &, const std::string &,
                                       httplib::Response &)>;

    // pTls may be null when no TLS listener is added.
    Listeners(const std::string &strBind, const TlsIdentity *pTls, Handler handler)
        : m_strBind(strBind), m_pTls(pTls), m_handler(std::move(handler)) {}
    ~Listeners();
    Listeners(const Listeners &) = delete;
    Listeners &operator=(const Listeners &) = delete;

    // A new listener on a port of its own choosing; false with a reason.
    bool Add(bool blTls, std::string &strError);
    bool Close(const std::string &strName, std::string &strError);
    bool Open(const std::string &strName, std::string &strError);
    std::vector<int> Ports(bool blTls);
    // [{"name","tls","port","open"}]
    Json::Value ToJson();
    // Closes every listener (hubsim stops); waits at most iWaitMs for their threads.
    void StopAll(int iWaitMs);

private:
    struct Instance {
        std::unique_ptr<httplib::Server> pServer;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> pClosed;
    };
    struct Slot {
        std::string strName;
        bool blTls = false;
        int iPort = 0;
        std::unique_ptr<Instance> pInstance;  // null while closed
    };

    // Starts a server for the slot on iPort (0: any); false with a reason.
    bool Start(Slot &slot, int iPort, std::string &strError);
    // Stops the instance; its threads end in the background.
    void Retire(std::unique_ptr<Instance> pInstance, int iPort);
    Slot *Find(const std::string &strName);

    std::string m_strBind;
    const TlsIdentity *m_pTls;
    Handler m_handler;
    std::mutex m_lock;
    std::vector<Slot> m_slots;
    // Instances stopping in the background, and the signal that one has ended.
    std::mutex m_retireLock;
    std::condition_variable m_retireDone;
    int m_iRetiring = 0;
};

}  // namespace hubsim

#endif
