#pragma once
// A value worked out ahead of need on a named thread of its own, so that slow look-ups
// (a bus call, the font configuration) overlap other start-up work. take() waits for the
// thread and gives the value once; where the thread could not start, or ended without a
// value (its panic is reported as spawn_joinable's are), take() works it out itself.
//
// Threads: the owner calls take() and destroys the handle, on one thread; the body runs on
// the handle's thread. The destructor joins, so the body never outlives its owner.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "doz/thread.hpp"

namespace doz {

template <class T>
class Ahead {
  public:
    Ahead() = default;
    Ahead(std::string name, std::function<T()> body)
        : body_(std::move(body)), slot_(std::make_shared<std::optional<T>>()) {
        auto t = spawn_joinable(std::move(name), [body = body_, slot = slot_] { *slot = body(); });
        if (t)
            thread_ = std::move(*t);
    }
    Ahead(Ahead&&) noexcept = default;
    Ahead& operator=(Ahead&& o) noexcept {
        if (this != &o) {
            join();
            body_ = std::move(o.body_);
            slot_ = std::move(o.slot_);
            thread_ = std::move(o.thread_);
        }
        return *this;
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() { join(); }

    // Whether it holds a body whose value is still to be taken.
    bool pending() const { return slot_ != nullptr; }

    // The value; once (afterwards the handle is empty).
    T take() {
        join();
        std::optional<T> got = std::move(*slot_);
        slot_.reset();
        std::function<T()> body = std::move(body_);
        return got ? std::move(*got) : body();
    }

  private:
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    std::function<T()> body_;
    std::shared_ptr<std::optional<T>> slot_;
    std::thread thread_;
};

}  // namespace doz
