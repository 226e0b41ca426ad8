#pragma once
// A reference-rate feed on 127.0.0.1 for the exchange-rate tests, and a
// temporary data folder with the environment the fetch reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tovra_test/support.hpp"

namespace tovra::test {

namespace fs = std::filesystem;

inline const char* const ECB_SAMPLE = R"(<?xml version="1.0" encoding="UTF-8"?>
<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">
	<gesmes:subject>Reference rates</gesmes:subject>
	<Cube>
		<Cube time='2026-12-18'>
			<Cube currency='USD' rate='1.08'/>
			<Cube currency='JPY' rate='168.5'/>
		</Cube>
	</Cube>
</gesmes:Envelope>)";

class FeedServer {
public:
    FeedServer() {
        server_.Get("/feed.xml", [this](const httplib::Request&, httplib::Response& res) {
            int now = ++in_flight_;
            int seen = max_in_flight_.load();
            while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
            {
                std::unique_lock lock(mu_);
                ++arrived_;
                gate_cv_.notify_all();
                gate_cv_.wait(lock, [this] { return !held_; });
            }
            {
                std::lock_guard lock(mu_);
                res.status = status_;
                res.set_content(body_, "text/xml");
            }
            ++hits_;
            --in_flight_;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        open_gate();
        server_.stop();
        thread_.join();
    }
    void serve(std::string body, int status = 200) {
        std::lock_guard lock(mu_);
        body_ = std::move(body);
        status_ = status;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.xml"; }
    int hits() const { return hits_; }
    int max_in_flight() const { return max_in_flight_; }
    void set_delay_ms(int ms) { delay_ms_ = ms; }
    // While held, a request that arrives waits, unanswered, until the gate opens.
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void open_gate() {
        std::lock_guard lock(mu_);
        held_ = false;
        gate_cv_.notify_all();
    }
    // Waits (at most 10 s) until `n` requests have arrived, answered or not.
    bool wait_arrived(int n) {
        std::unique_lock lock(mu_);
        return gate_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable gate_cv_;
    bool held_ = false;
    int arrived_ = 0;
    std::string body_ = ECB_SAMPLE;
    int status_ = 200;
    std::atomic<int> hits_{0}, in_flight_{0}, max_in_flight_{0}, delay_ms_{0};
};


}  // namespace tovra::test
