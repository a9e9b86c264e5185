#pragma once
// A child process started from an argument vector (never through a shell).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/video_export.h"

namespace fathomly {

class ChildProcess {
 public:
  struct Setup {
    std::vector<std::string> argv;            // argv[0] is the program's path
    std::filesystem::path working_directory;  // empty: ours
    bool pipe_stdout = false;                 // standard output to a pipe we read
    int stderr_fd = -1;                       // standard error to this descriptor; -1: discarded
    ProcessOptions options;
  };

  // Starts the program. Its standard input is empty. It runs in its own process
  // group, so a Ctrl-C typed at our terminal reaches us, not it: we decide
  // whether it stops. Fails with std::system_error when it cannot be started.
  explicit ChildProcess(const Setup& setup);
  // Kills the process when it is still running and waits for it; closes the pipe.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long pid() const { return pid_; }

  // The reading end of the standard-output pipe; the caller takes it over and
  // must close it.
  int take_stdout();

  bool running();
  // Kills the process (and its process group) when it has not been waited for.
  void kill() noexcept;
  // Waits for the end; the exit code, or minus the signal number that ended it.
  int wait() noexcept;

 private:
  long pid_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace fathomly
