#pragma once
// Child processes started from an argument vector (never through a shell).
//
// A child and everything it starts form one tree that ends as a whole: when it
// is killed, and when this program dies for any reason (a crash, SIGKILL, a
// second Ctrl-C). On Windows the child runs in a job object that kills its
// members when the job's last handle closes, which the system does when this
// program ends. On POSIX systems the child runs in a process group of its own
// (so a Ctrl-C typed at our terminal reaches us, not it) together with a small
// watchdog, a shell that waits on a pipe only we hold open; when the pipe
// closes, at our end however it comes, the watchdog kills the group.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fathomly::platform {

// Options for starting a child process: CreateProcess creation flags on
// Windows (CREATE_NO_WINDOW keeps a console window from opening), ignored
// elsewhere.
struct ProcessOptions {
  unsigned long creation_flags = 0;
};

// CREATE_NO_WINDOW on Windows; 0 elsewhere.
unsigned long no_window_flag();

// How a child started with Setup::shared_file names that file: the handle's
// value on Windows (which a duplicate inherited by the child keeps), 3 on
// POSIX systems. Fails with std::system_error when `file` has no handle.
std::intptr_t shared_handle_value(std::FILE* file);

// The name under which a child started with Setup::shared_file opens that
// file (`path` being the name it was opened by). On Linux the child inherits
// the descriptor as its descriptor 3 and opens "/proc/self/fd/3", on macOS
// "/dev/fd/3": either names the open file itself, so renaming or replacing
// `path`, or any folder above it, cannot lead the child to another file. On
// Windows, where a child cannot open an inherited handle by name, it is `path`
// itself: for as long as the child runs we hold the file open a second time
// without FILE_SHARE_DELETE or FILE_SHARE_WRITE (ReOpenFile), so the file can
// be neither renamed, replaced nor deleted, nor can a folder above it be
// renamed, and the name keeps naming the file we opened.
std::string shared_input_name(const std::filesystem::path& path);

// The reading end of a child's standard output.
class OutputPipe {
 public:
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  // Reads what has arrived, at most `size` bytes, waiting at most `timeout`
  // for something to arrive: the number of bytes read, 0 at the end of the
  // stream (every writer has closed it), nothing when the time ran out.
  // Fails with std::system_error.
  std::optional<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

 private:
  friend class ChildProcess;
  explicit OutputPipe(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a HANDLE on Windows
};

class ChildProcess {
 public:
  struct Setup {
    std::vector<std::string> argv;            // UTF-8; argv[0] is the program's path (not searched for)
    std::filesystem::path working_directory;  // empty: ours
    bool pipe_stdout = false;                 // standard output to a pipe we read; else discarded
    std::filesystem::path stderr_file;        // created or truncated for standard error; empty: discarded
    ProcessOptions options;
    // An open file the child inherits, sharing its position with ours: as
    // descriptor 3 on POSIX systems, as an inheritable handle on Windows whose
    // value shared_handle_value() gives (the child is told it on its command
    // line). A child that opens files by name opens it as shared_input_name()
    // says: the very file opened, whatever its name comes to mean while the
    // child runs. Nothing else of ours is inherited. None if null.
    std::FILE* shared_file = nullptr;
  };

  // Starts the program with an empty standard input. Fails with
  // std::system_error "Could not start <program>" when it cannot be started.
  explicit ChildProcess(const Setup& setup);
  // Kills the tree when the program is still running, and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long pid() const { return pid_; }

  // The standard-output pipe, for the caller to read and close (once; then nullptr).
  std::unique_ptr<OutputPipe> take_stdout();

  bool running();
  // Kills the program and everything it started, unless it has been waited for.
  void kill() noexcept;
  // Waits for the program to end: its exit code, or minus the signal number
  // that ended it (POSIX). Anything it left running is then killed.
  int wait() noexcept;

 private:
  void finished(int code) noexcept;

  long pid_ = -1;
  std::optional<int> exit_code_;
  std::unique_ptr<OutputPipe> stdout_;
#ifdef _WIN32
  void* process_ = nullptr;     // HANDLE
  void* job_ = nullptr;         // HANDLE
  void* held_input_ = nullptr;  // HANDLE: Setup::shared_file, held against renames
#else
  long watchdog_pid_ = -1;
  int watchdog_fd_ = -1;  // our end of the watchdog's pipe
#endif
};

}  // namespace fathomly::platform
