#include "platform/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fathomly::platform {

namespace {

// The handler of the InterruptHandler in place, and the Ctrl-Cs it has seen.
std::atomic<void (*)(int)> user_handler{nullptr};
std::atomic<int> interrupts{0};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

}  // namespace

#ifdef _WIN32

bool stderr_is_terminal() {
  if (!_isatty(_fileno(stderr))) return false;
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

int terminal_columns(int fallback) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return fallback;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 10 ? columns : fallback;
}

namespace {

// The C runtime puts back the default handling before it calls a handler:
// after the first Ctrl-C it is put in place once more.
extern "C" void fathomly_platform_interrupt(int signal) {
  if (interrupts.fetch_add(1) + 1 < 2) std::signal(SIGINT, fathomly_platform_interrupt);
  if (auto* handler = user_handler.load()) handler(signal);
}

}  // namespace

struct InterruptHandler::Previous {
  void (*handler)(int);
};

InterruptHandler::InterruptHandler(void (*handler)(int)) : previous_(std::make_unique<Previous>()) {
  interrupts.store(0);
  user_handler.store(handler);
  previous_->handler = std::signal(SIGINT, fathomly_platform_interrupt);
}

InterruptHandler::~InterruptHandler() {
  std::signal(SIGINT, previous_->handler == SIG_ERR ? SIG_DFL : previous_->handler);
}

#else

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int terminal_columns(int fallback) {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return fallback;
}

struct InterruptHandler::Previous {
  struct sigaction action {};
  bool saved = false;
};

namespace {

// After the second Ctrl-C the default handling comes back (sigaction is
// safe in a signal handler), so that a third ends the program at once.
extern "C" void fathomly_platform_interrupt(int signal) {
  if (interrupts.fetch_add(1) + 1 >= 2) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
  }
  if (auto* handler = user_handler.load()) handler(signal);
}

}  // namespace

InterruptHandler::InterruptHandler(void (*handler)(int)) : previous_(std::make_unique<Previous>()) {
  interrupts.store(0);
  user_handler.store(handler);
  struct sigaction action {};
  action.sa_handler = fathomly_platform_interrupt;
  sigemptyset(&action.sa_mask);
  previous_->saved = sigaction(SIGINT, &action, &previous_->action) == 0;
}

InterruptHandler::~InterruptHandler() {
  if (previous_->saved) sigaction(SIGINT, &previous_->action, nullptr);
}

#endif

}  // namespace fathomly::platform
