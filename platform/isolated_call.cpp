#include "platform/isolated_call.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/arguments.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
extern char** environ;
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#if __has_include(<sys/pidfd.h>)
#include <sys/pidfd.h>
#define FATHOMLY_HAVE_PIDFD 1
#endif
#endif

namespace fathomly::platform {

namespace {

// The first argument of a program that run_isolated starts; the starter's
// process id follows.
constexpr const char* kStartedFrom = "--isolated-from";

// The moment a program started now is killed, kept from overflowing for a
// limit of "never".
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds time_limit) {
  return time_limit >= std::chrono::hours(24 * 365) ? std::chrono::steady_clock::time_point::max()
                                                    : std::chrono::steady_clock::now() + time_limit;
}

}  // namespace

#ifdef _WIN32

namespace {

// The shared file's handle, as the starter passed it; -1 for none.
std::intptr_t started_with_handle = -1;

}  // namespace

// The program runs in a job object (ChildProcess), which kills it when it is
// killed and when this program ends however it ends, and is handed the shared
// file as an inherited handle whose value follows the starter's process id on
// its command line ("-" for none).
IsolatedOutcome run_isolated(const IsolatedProgram& run, const std::function<bool()>& cancelled,
                             std::chrono::milliseconds time_limit) {
  const auto deadline = deadline_after(time_limit);
  ChildProcess::Setup setup;
  setup.argv = {to_utf8(run.program), kStartedFrom, std::to_string(GetCurrentProcessId()),
                run.shared_file ? std::to_string(shared_handle_value(run.shared_file)) : "-"};
  setup.argv.insert(setup.argv.end(), run.arguments.begin(), run.arguments.end());
  setup.shared_file = run.shared_file;
  setup.options.creation_flags = no_window_flag();
  ChildProcess child(setup);
  // Looked at after 1, 2, 4 ... ms, then every 20 ms: quick work is seen to
  // end at once.
  std::chrono::milliseconds pause(1);
  while (child.running()) {
    const bool cancel = cancelled && cancelled();
    if (cancel || std::chrono::steady_clock::now() >= deadline) {
      child.kill();
      child.wait();
      return cancel ? IsolatedOutcome::cancelled : IsolatedOutcome::timed_out;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return child.wait() == 0 ? IsolatedOutcome::completed : IsolatedOutcome::died;
}

bool isolated_program_start(int argc, char** argv, std::vector<std::string>& arguments) {
  if (argc < 4 || std::string(argv[1]) != kStartedFrom) return false;
  const auto number = [](const std::string& text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  long long starter = 0, handle = -1;
  if (!number(argv[2], starter) || starter <= 0 || starter > 0xffffffffLL) return false;
  const std::string handle_text = argv[3];
  if (handle_text != "-" && (!number(handle_text, handle) || handle <= 0)) return false;
  // Its starter must still be there (the job ends it with the starter from then on).
  const HANDLE starter_process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(starter));
  if (!starter_process) return false;
  const bool alive = WaitForSingleObject(starter_process, 0) == WAIT_TIMEOUT;
  CloseHandle(starter_process);
  if (!alive) return false;
  // A crash ends the program quietly: no error box, no debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  started_with_handle = static_cast<std::intptr_t>(handle);
  const std::vector<std::string> all = utf8_arguments(argc, argv);
  arguments.assign(all.begin() + 4, all.end());
  return true;
}

std::FILE* isolated_shared_stream() {
  if (started_with_handle == -1) return nullptr;
  const int fd = _open_osfhandle(started_with_handle, _O_RDONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) _close(fd);
  started_with_handle = -1;  // the stream owns the handle now
  return file;
}

#else

namespace {

// The descriptor at which the started program finds the shared file.
constexpr int kSharedDescriptor = 3;

// Waits for the program's end: on a pidfd where there are pidfds (woken at
// once when it ends, and every 20 ms to ask about cancelling), else by looking
// every millisecond.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid) {
#ifdef FATHOMLY_HAVE_PIDFD
    fd_ = ::pidfd_open(pid, 0);
#else
    (void)pid;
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
  int fd_ = -1;
};

// A descriptor closed when the object goes away.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void fail_to_start(int error, const std::filesystem::path& program) {
  throw std::system_error(error, std::generic_category(), "Could not start " + program.string());
}

// The spawn set-up, released however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool have_actions = false;
  bool have_attributes = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
};

pid_t start(const IsolatedProgram& run) {
  // The shared file is moved to its place with dup2, which would keep the
  // close-on-exec flag of a descriptor that is already there: a copy away
  // from that place is handed over instead.
  Descriptor moved;
  int shared = -1;
  if (run.shared_file) {
    shared = ::fileno(run.shared_file);
    if (shared < 0) fail_to_start(EBADF, run.program);
    if (shared == kSharedDescriptor) {
      moved.fd = ::fcntl(shared, F_DUPFD_CLOEXEC, kSharedDescriptor + 1);
      if (moved.fd < 0) fail_to_start(errno, run.program);
      shared = moved.fd;
    }
  }

  SpawnSetup setup;
  int error = posix_spawn_file_actions_init(&setup.actions);
  if (error != 0) fail_to_start(error, run.program);
  setup.have_actions = true;
  error = posix_spawnattr_init(&setup.attributes);
  if (error != 0) fail_to_start(error, run.program);
  setup.have_attributes = true;

  auto check = [&](int code) {
    if (code != 0) fail_to_start(code, run.program);
  };
  check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  check(posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
  check(posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO));
  if (shared >= 0) check(posix_spawn_file_actions_adddup2(&setup.actions, shared, kSharedDescriptor));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of ours, whether or not it was opened close-on-exec.
  check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, kSharedDescriptor + 1));
#endif
  // Default signal actions and no blocked signals, whatever this process set.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);  // have no action to reset
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(&setup.attributes, &all));
  check(posix_spawnattr_setsigmask(&setup.attributes, &none));
  check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<std::string> args = {run.program.string(), kStartedFrom, std::to_string(::getpid())};
  args.insert(args.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  check(posix_spawn(&pid, run.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ));
  return pid;
}

}  // namespace

IsolatedOutcome run_isolated(const IsolatedProgram& run, const std::function<bool()>& cancelled,
                             std::chrono::milliseconds time_limit) {
  const auto deadline = deadline_after(time_limit);
  const pid_t pid = start(run);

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

bool isolated_program_start(int argc, char** argv, std::vector<std::string>& arguments) {
  if (argc < 3 || std::string(argv[1]) != kStartedFrom) return false;
  const std::string id = argv[2];
  long starter = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), starter);
  if (error != std::errc() || end != id.data() + id.size() || starter <= 1) return false;
#if defined(__linux__)
  // Ends with the thread that started it, whatever ends that; if it has
  // already ended, the program stops here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (static_cast<long>(::getppid()) != starter) return false;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  arguments.assign(argv + 3, argv + argc);
  return true;
}

std::FILE* isolated_shared_stream() { return ::fdopen(kSharedDescriptor, "rb"); }

#endif

}  // namespace fathomly::platform
