#pragma once
// The terminal a command-line program runs in, and Ctrl-C.
#include <memory>

namespace fathomly::platform {

// Whether standard error goes to a terminal (on Windows a console, which is
// then also set to understand the "\x1b[K" style escape sequences).
bool stderr_is_terminal();

// The width of the terminal on standard error in columns, or `fallback`
// when it is not a terminal or tells no usable width.
int terminal_columns(int fallback);

// Calls `handler` on the first and the second Ctrl-C (SIGINT). The handler
// runs in a signal context: it may only change lock-free atomic values. A
// third Ctrl-C ends the program as if no handler had been installed, so that
// one more always ends a program whose clean-up after the second is stuck.
// The previous handling comes back when the object goes away.
class InterruptHandler {
 public:
  explicit InterruptHandler(void (*handler)(int));
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct Previous;  // the handling before ours
  std::unique_ptr<Previous> previous_;
};

}  // namespace fathomly::platform
