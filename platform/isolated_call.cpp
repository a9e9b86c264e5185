#include "platform/isolated_call.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#if __has_include(<sys/pidfd.h>)
#include <sys/pidfd.h>
#define FATHOMLY_HAVE_PIDFD 1
#endif
#endif

namespace fathomly::platform {

#ifdef _WIN32

IsolatedOutcome run_isolated(const std::function<void()>&, const std::function<bool()>&, std::chrono::milliseconds) {
  return IsolatedOutcome::unavailable;
}

#else

namespace {

// Waits for the copy's end: on a pidfd where there are pidfds (woken at once
// when it ends, and every 20 ms to ask about cancelling), else by looking
// every millisecond.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid) : pid_(pid) {
#ifdef FATHOMLY_HAVE_PIDFD
    fd_ = ::pidfd_open(pid, 0);
#endif
  }
  ~ChildWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  void pause() const {
    if (fd_ >= 0) {
      pollfd ended{fd_, POLLIN, 0};
      ::poll(&ended, 1, 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  pid_t pid_;
  int fd_ = -1;
};

}  // namespace

IsolatedOutcome run_isolated(const std::function<void()>& work, const std::function<bool()>& cancelled,
                             std::chrono::milliseconds time_limit) {
  const auto started = std::chrono::steady_clock::now();
  // The moment the copy is killed, kept from overflowing for a limit of "never".
  const auto deadline =
      time_limit >= std::chrono::hours(24 * 365) ? std::chrono::steady_clock::time_point::max() : started + time_limit;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "Could not start a checking process");
  if (pid == 0) {
#if defined(__linux__)
    // Ends with this process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
#else
    (void)parent;
#endif
    // A crash must end the copy by its signal, without a core file, and
    // without the crash handlers inherited from this process (a sanitizer's
    // or a fuzzer's) reporting it as ours.
    for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    try {
      work();
    } catch (...) {
      // Only surviving counts.
    }
    ::_exit(0);
  }

  const ChildWatch watch(pid);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "Could not wait for a checking process");
    const bool cancel = cancelled && cancelled();
    if (cancel || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return cancel ? IsolatedOutcome::cancelled : IsolatedOutcome::timed_out;
    }
    watch.pause();
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? IsolatedOutcome::completed : IsolatedOutcome::died;
}

#endif

}  // namespace fathomly::platform
