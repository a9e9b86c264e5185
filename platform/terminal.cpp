#include "platform/terminal.h"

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

// The C runtime puts back the default handling before it calls the handler,
// so a second Ctrl-C ends the program.
struct InterruptHandler::Previous {
  void (*handler)(int);
};

InterruptHandler::InterruptHandler(void (*handler)(int))
    : previous_(std::make_unique<Previous>(Previous{std::signal(SIGINT, handler)})) {}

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

InterruptHandler::InterruptHandler(void (*handler)(int)) : previous_(std::make_unique<Previous>()) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  previous_->saved = sigaction(SIGINT, &action, &previous_->action) == 0;
}

InterruptHandler::~InterruptHandler() {
  if (previous_->saved) sigaction(SIGINT, &previous_->action, nullptr);
}

#endif

}  // namespace fathomly::platform
