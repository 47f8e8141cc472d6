// A small plain-http server inside the test, for answers hubsim does not give
// (an unsealed answer to a sealed request, a missing sealing key, a chunked
// body) and for counting the connections a client opened.
#ifndef MEROHUB_TESTS_TINY_SERVER_H
#define MEROHUB_TESTS_TINY_SERVER_H

// The distribution's compiled cpp-httplib is built with TLS support: every
// user of the header must see the same.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace boxtest {

class TinyServer {
public:
    typedef std::function<void(const httplib::Request &, httplib::Response &)> Handler;

    // Serves POST /webapi/entry.cgi with the handler on a loopback port of its own.
    explicit TinyServer(Handler handler) : m_handler(std::move(handler))
    {
        m_server.set_tcp_nodelay(true);
        m_server.set_keep_alive_timeout(1);  // a client's idle kept-alive connection must not hold up stop()
        m_server.Post("/webapi/entry.cgi", [this](const httplib::Request &req, httplib::Response &res) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_bodies.push_back(req.body);
                m_targets.push_back(req.target);
                m_peers.insert(req.remote_port);
            }
            m_handler(req, res);
        });
        m_iPort = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only works on a running server: wait (boundedly) until it runs.
        for (int i = 0; i < 2000 && !m_server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TinyServer()
    {
        m_server.stop();
        m_thread.join();
    }
    TinyServer(const TinyServer &) = delete;
    TinyServer &operator=(const TinyServer &) = delete;

    int Port() const { return m_iPort; }
    std::vector<std::string> Bodies()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bodies;
    }
    std::vector<std::string> Targets()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_targets;
    }
    // Connections seen (distinct client ports).
    size_t Connections()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_peers.size();
    }

private:
    Handler m_handler;
    httplib::Server m_server;
    std::thread m_thread;
    int m_iPort = 0;
    std::mutex m_lock;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_targets;
    std::set<int> m_peers;
};

}  // namespace boxtest

#endif
