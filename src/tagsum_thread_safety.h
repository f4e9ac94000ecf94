// Lock rules the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety) proves that the state marked GUARDED_BY a mutex is
// touched only with it held, and that a function marked REQUIRES it is
// called only so; other compilers see the marks as nothing. The mutex is
// std::mutex behind the annotations the analysis reads, and waits on a
// std::condition_variable without giving the analysis a lock it cannot
// follow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QVX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QVX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QVX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QVX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QVX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QVX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For a read the analysis cannot follow; say beside it why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS QVX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tagsum_sync {

class CAPABILITY("mutex") mutex {
public:
    void lock() ACQUIRE() { native_.lock(); }
    void unlock() RELEASE() { native_.unlock(); }
    // Waits for a notification of `wake` (or a spurious wake-up), released
    // meanwhile and held again on return, as std::condition_variable::wait.
    void wait(std::condition_variable& wake) REQUIRES(this) {
        std::unique_lock<std::mutex> held(native_, std::adopt_lock);
        wake.wait(held);
        held.release();
    }
    // The same wait, ended at `deadline` if nothing came before; false
    // when it was the deadline that ended it.
    bool wait_until(std::condition_variable& wake, std::chrono::steady_clock::time_point deadline) REQUIRES(this) {
        std::unique_lock<std::mutex> held(native_, std::adopt_lock);
        const bool woken = wake.wait_until(held, deadline) == std::cv_status::no_timeout;
        held.release();
        return woken;
    }

private:
    std::mutex native_;
};

// Holds a mutex for its scope; it may be released and taken again inside it.
class SCOPED_CAPABILITY hold {
public:
    explicit hold(mutex& m) ACQUIRE(m) : mutex_(m) { m.lock(); }
    ~hold() RELEASE() {
        if (held_) mutex_.unlock();
    }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }

private:
    mutex& mutex_;
    bool held_ = true;
};

}  // namespace tagsum_sync
