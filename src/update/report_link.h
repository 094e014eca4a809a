#pragma once

// Lets a plain background thread report to an object of the window thread that may be
// destroyed while the thread still runs: the object cuts the link in its destructor, and a
// report after that is dropped.

#include <mutex>

template <typename T>
class ReportLink {
public:
    explicit ReportLink(T* target) : target_(target) {}

    // Runs `report(target)` while the target exists; it cannot be destroyed meanwhile. For
    // queued signals only: `report` must not wait for the window thread.
    template <typename F>
    void report(F&& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (target_ != nullptr) report(target_);
    }

    // From the target's destructor: every later report is dropped.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    T* target_;
};
