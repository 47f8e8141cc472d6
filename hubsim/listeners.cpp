// The WebAPI listeners of hubsim.
#include "listeners.h"

#include <chrono>

#include "server_setup.h"
#include "stop_signal.h"

namespace hubsim {
namespace {

// Runs each listener as a slot that keeps its name and port for good, and an instance that exists
// only while it is open. Add and Open go through Start, which binds, spawns the listening thread
// and waits up to this many milliseconds for it. Close and StopAll go through Retire, which hands
// the instance to a background thread to be joined and deleted. m_lock guards the slots and
// m_retireLock the count of instances still ending; StopAll waits on that count after letting go
// of m_lock.
const int I_START_WAIT_MS = 3000;

}  // namespace

Listeners::~Listeners() { StopAll(2000); }

// The caller holds m_lock. The pointer leads into m_slots, so it is good only until the next
// push_back.
Listeners::Slot *Listeners::Find(const std::string &strName)
{
    for (Slot &slot : m_slots) {
        if (slot.strName == strName) {
            return &slot;
        }
    }
    return nullptr;
}

// The slot is changed only at the end, on success, so a failed reopening leaves it closed with its
// port remembered.
bool Listeners::Start(Slot &slot, int iPort, std::string &strError)
{
    auto pInstance = std::make_unique<Instance>();
    if (slot.blTls) {
        if (!m_pTls || !m_pTls->ServerCert()) {
            strError = "no TLS certificate";
            return false;
        }
        pInstance->pServer = std::make_unique<httplib::SSLServer>(m_pTls->ServerCert(), m_pTls->ServerKey());
    } else {
        pInstance->pServer = std::make_unique<httplib::Server>();
    }
    httplib::Server &server = *pInstance->pServer;
    if (!server.is_valid()) {
        strError = "cannot set up the server of " + slot.strName;
        return false;
    }
    SetUpServer(server);
    // Each start has a flag of its own: requests of a closed instance still read true after the
    // listener is open again.
    pInstance->pClosed = std::make_shared<std::atomic<bool>>(false);

    ListenerContext context;
    context.strName = slot.strName;
    context.blTls = slot.blTls;
    context.pClosed = pInstance->pClosed;
    Handler handler = m_handler;
    server.Post(".*", [context, handler](const httplib::Request &req, httplib::Response &res,
                                         const httplib::ContentReader &reader) {
        std::string strBody;
        bool blTooBig = false;
        reader([&](const char *pData, size_t cbData) {
            // Checked before appending, so strBody never grows past the limit; returning false
            // ends the reading.
            if (strBody.size() + cbData > CB_MAX_REQUEST_BODY) {
                blTooBig = true;
                return false;
            }
            strBody.append(pData, cbData);
            return true;
        });
        if (blTooBig) {
            res.status = 413;
            // The rest of the body is still unread, so the connection cannot carry another
            // request.
            res.set_header("Connection", "close");
            return;
        }
        handler(context, req, strBody, res);
    });
    auto plain = [context, handler](const httplib::Request &req, httplib::Response &res) {
        handler(context, req, req.body, res);
    };
    server.Get(".*", plain);
    server.Put(".*", plain);
    server.Delete(".*", plain);

    if (iPort == 0) {
        iPort = server.bind_to_any_port(m_strBind);
        if (iPort <= 0) {
            strError = "cannot bind " + slot.strName + " on " + m_strBind;
            return false;
        }
    } else if (!server.bind_to_port(m_strBind, iPort)) {
        strError = "cannot bind " + slot.strName + " on " + m_strBind + ":" + std::to_string(iPort) + ": " +
                   BindFailure(m_strBind, iPort);
        return false;
    }
    // The server's address stays the same when pInstance is moved into the slot, and Retire joins
    // the thread before deleting it, so the bare pointer is valid for the thread's whole life.
    httplib::Server *pServer = pInstance->pServer.get();
    pInstance->thread = std::thread([pServer] { pServer->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(I_START_WAIT_MS);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server.is_running()) {
        strError = slot.strName + " does not start listening";
        // The thread is already running, and destroying a joinable std::thread would end the
        // process, so the instance has to go through Retire.
        Retire(std::move(pInstance), iPort);
        return false;
    }
    slot.iPort = iPort;
    slot.pInstance = std::move(pInstance);
    return true;
}

void Listeners::Retire(std::unique_ptr<Instance> pInstance, int iPort)
{
    *pInstance->pClosed = true;
    // The flag is set before this call, so whoever wakes finds the listener closed.
    WakeWaiters();
    pInstance->pServer->stop();
    DropConnections(iPort);
    {
        std::lock_guard<std::mutex> guard(m_retireLock);
        // Counted before the thread starts, so StopAll cannot read zero while this instance is
        // still ending.
        ++m_iRetiring;
    }
    Instance *pRaw = pInstance.release();
    std::thread([this, pRaw] {
        if (pRaw->thread.joinable()) {
            pRaw->thread.join();
        }
        delete pRaw;
        {
            std::lock_guard<std::mutex> guard(m_retireLock);
            --m_iRetiring;
        }
        m_retireDone.notify_all();
    }).detach();
}

bool Listeners::Add(bool blTls, std::string &strError)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbers count per kind: with http0 and http1 present the next plain one is http2. Slots are
    // never removed, so no name comes twice.
    int n = 0;
    for (const Slot &slot : m_slots) {
        n += slot.blTls == blTls ? 1 : 0;
    }
    Slot slot;
    slot.strName = std::string(blTls ? "https" : "http") + std::to_string(n);
    slot.blTls = blTls;
    if (!Start(slot, 0, strError)) {
        return false;
    }
    m_slots.push_back(std::move(slot));
    return true;
}

bool Listeners::Close(const std::string &strName, std::string &strError)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Slot *pSlot = Find(strName);
    if (!pSlot) {
        strError = "no listener \"" + strName + "\"";
        return false;
    }
    // Closing a closed listener succeeds and does nothing. The move leaves pInstance null, which
    // is what marks the slot closed.
    if (pSlot->pInstance) {
        Retire(std::move(pSlot->pInstance), pSlot->iPort);
    }
    return true;
}

bool Listeners::Open(const std::string &strName, std::string &strError)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Slot *pSlot = Find(strName);
    if (!pSlot) {
        strError = "no listener \"" + strName + "\"";
        return false;
    }
    if (pSlot->pInstance) {
        return true;
    }
    return Start(*pSlot, pSlot->iPort, strError);
}

std::vector<int> Listeners::Ports(bool blTls)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> ports;
    for (const Slot &slot : m_slots) {
        if (slot.blTls == blTls) {
            // Closed listeners are included, with the port they will reopen on.
            ports.push_back(slot.iPort);
        }
    }
    return ports;
}

Json::Value Listeners::ToJson()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value js(Json::arrayValue);
    for (const Slot &slot : m_slots) {
        Json::Value jsSlot(Json::objectValue);
        jsSlot["name"] = slot.strName;
        jsSlot["tls"] = slot.blTls;
        jsSlot["port"] = slot.iPort;
        jsSlot["open"] = slot.pInstance != nullptr;
        js.append(jsSlot);
    }
    return js;
}

void Listeners::StopAll(int iWaitMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Slot &slot : m_slots) {
            if (slot.pInstance) {
                Retire(std::move(slot.pInstance), slot.iPort);
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_retireLock);
    // Returns at once when nothing is ending; after iWaitMs it gives up on those still busy.
    m_retireDone.wait_for(lock, std::chrono::milliseconds(iWaitMs), [this] { return m_iRetiring == 0; });
}

}  // namespace hubsim
