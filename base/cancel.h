#pragma once
// The cancellation token of a background job and its check point.
#include <atomic>
#include <exception>
#include <memory>

namespace fathomly {

// Set-only flag shared between the thread that cancels and the job that polls.
class CancelToken {
 public:
  void set() noexcept { flag_.store(true, std::memory_order_release); }
  bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// Raised at a check point whose token is set. Deliberately not derived from
// std::runtime_error, so that handlers of ordinary failures never catch it.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Cancelled"; }
};

inline void check_cancel(const CancelToken& cancel) {
  if (cancel.is_set()) throw Cancelled();
}

}  // namespace fathomly
