// A value behind a mutex that counts as broken once an operation failed (threw) while
// holding it: the value may be half-changed, so later operations refuse to use it.
#pragma once

#include <mutex>

namespace corvella::talkback {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs f(value) under the lock and returns true; returns false without running it
  // when the lock is broken. An exception from f breaks the lock and propagates.
  template <class F>
  bool with(F&& f) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      f(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace corvella::talkback
