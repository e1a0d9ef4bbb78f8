#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvane {

// One thread running posted tasks in order; tasks may block it (with pause()). Destruction lets the
// tasks already posted run, with pause() returning at once, then joins the thread. Destroying the
// worker from one of its own tasks is allowed: the thread then finishes on its own.
class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    ~SerialWorker();

    void post(std::function<void()> task);

    // Waits for `duration`, or less once the worker is stopping; false when it is stopping.
    bool pause(std::chrono::nanoseconds duration);
    bool stopping() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace corvane
