/*
 * Runs an httplib server on a thread of its own, so a test can exchange real HTTP with it. One
 * mutex guards both the answer the test sets and the log the handler appends to, since the two
 * sides run on different threads. The constructor returns once the server is running, so base()
 * can be used at once; the destructor stops the server and joins the thread. An answer stays in
 * force for later requests until the test sets another.
 */
#pragma once
// A model server on 127.0.0.1 for tests: answers every POST with the status
// and body the test sets, and records the requests it received.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tovra::test {

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    // A missing header and an empty one both give an empty string; has() tells them apart.
    // httplib::Headers ignores case in names.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class ModelServer {
public:
    explicit ModelServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            int status;
            std::string body, type;
            long delay_ms;
            {
                // Logs and copies under one lock, then releases it before the wait, so a delayed
                // reply does not block answer(), delay() or seen().
                std::lock_guard lock(mu_);
                seen_.push_back({req.method, req.path, req.headers, req.body});
                status = status_;
                body = body_;
                type = type_;
                delay_ms = delay_ms_;
            }
            // Waits in 10 ms slices so that stop_ can cut a long delay short; otherwise the
            // destructor's join would last the full delay.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
            while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.status = status;
            res.set_content(body, type);
        };
        server_->Post(R"(/.*)", handler);
        server_->Get(R"(/.*)", handler);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ModelServer() {
        stop_ = true;
        server_->stop();
        thread_.join();
    }
    void answer(int status, std::string body, std::string type = "application/json") {
        std::lock_guard lock(mu_);
        status_ = status;
        body_ = std::move(body);
        type_ = std::move(type);
    }
    void delay(std::chrono::milliseconds d) {
        std::lock_guard lock(mu_);
        delay_ms_ = d.count();
    }
    // Returns a copy, which stays stable while further requests arrive.
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    int port() const { return port_; }
    std::string base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<SeenRequest> seen_;
    int status_ = 200;
    std::string body_ = "{}";
    std::string type_ = "application/json";
    long delay_ms_ = 0;
};

}  // namespace tovra::test
