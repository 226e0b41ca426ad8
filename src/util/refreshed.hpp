#pragma once
// A value whose reading is slow (a child process, a walk of /proc), kept for
// readers that must not wait for it: get() answers the last reading at once
// and, once that is older than the given age, has it read again on the one
// background thread "tovra-refresh". Only the first get(), before any
// reading exists, reads in place. Copies share the value.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/executor.hpp"

namespace tovra::util {

// The thread that reads every Refreshed value again (made on first use).
Executor& refresh_executor();

template <class T>
class Refreshed {
public:
    Refreshed(std::function<T()> read, std::chrono::milliseconds max_age)
        : s_(std::make_shared<State>(std::move(read), max_age)) {}

    T get() const {
        std::unique_lock lock(s_->mu);
        if (!s_->value) {
            lock.unlock();
            read_now();
            lock.lock();
            if (s_->value) return *s_->value;
        }
        if (!s_->pending && std::chrono::steady_clock::now() - s_->at > s_->max_age) {
            s_->pending = true;
            refresh_executor().post([s = s_] {
                T v = s->read();
                std::lock_guard l(s->mu);
                s->pending = false;
                s->value = std::move(v);
                s->at = std::chrono::steady_clock::now();
            });
        }
        return *s_->value;
    }

    // Reads in place (a start-up, or after a change that must show at once).
    void read_now() const {
        T v = s_->read();
        std::lock_guard lock(s_->mu);
        s_->value = std::move(v);
        s_->at = std::chrono::steady_clock::now();
    }

    // A value known without reading (the result of a change just made).
    void set(T v) const {
        std::lock_guard lock(s_->mu);
        s_->value = std::move(v);
        s_->at = std::chrono::steady_clock::now();
    }

private:
    struct State {
        State(std::function<T()> r, std::chrono::milliseconds age) : read(std::move(r)), max_age(age) {}
        std::mutex mu;
        std::function<T()> read;
        std::chrono::milliseconds max_age;
        std::optional<T> value;
        std::chrono::steady_clock::time_point at{};
        bool pending = false;
    };
    std::shared_ptr<State> s_;
};

}  // namespace tovra::util
