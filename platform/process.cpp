#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fathomly::platform {

#ifdef _WIN32

// ------------------------------------------------------------ Windows

namespace {

// One handle, closed when the object goes away unless released.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE release() {
    HANDLE out = h;
    h = nullptr;
    return out;
  }
};

[[noreturn]] void fail(const std::string& what, DWORD error = GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal except before a quotation mark.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  out += L'"';
  return out;
}

HANDLE open_null(DWORD access, SECURITY_ATTRIBUTES* inherit) {
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

unsigned long no_window_flag() { return CREATE_NO_WINDOW; }

std::intptr_t shared_handle_value(std::FILE* file) {
  const int fd = file ? _fileno(file) : -1;
  const std::intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
  if (handle == -1 || handle == -2)
    throw std::system_error(EBADF, std::generic_category(), "A file to share has no handle");
  return handle;
}

OutputPipe::~OutputPipe() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::optional<std::size_t> OutputPipe::read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  // An anonymous pipe cannot be waited on; it is looked at every 10 ms.
  const HANDLE pipe = reinterpret_cast<HANDLE>(handle_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;
      fail("Could not read from a child process", error);
    }
    if (available > 0) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, available));
      if (!ReadFile(pipe, buffer, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return 0;
        fail("Could not read from a child process", error);
      }
      return got;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    Sleep(static_cast<DWORD>(
        std::min<long long>(10, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1)));
  }
}

ChildProcess::ChildProcess(const Setup& setup) {
  if (setup.argv.empty()) throw std::invalid_argument("No program to start.");
  const std::string what = "Could not start " + setup.argv[0];
  // The shared file held a second time, sharing only reads: while this
  // handle is open, nothing can rename, replace, delete or write the file.
  Handle held;
  if (setup.shared_file) {
    const auto opened = reinterpret_cast<HANDLE>(shared_handle_value(setup.shared_file));
    held.h = ReOpenFile(opened, GENERIC_READ, FILE_SHARE_READ, 0);
    if (held.h == INVALID_HANDLE_VALUE) held.h = nullptr;
    if (!held.h) fail(what);
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(open_null(GENERIC_READ, &inherit));
  if (!input.h) fail(what);
  Handle out_read, out_write;
  if (setup.pipe_stdout) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) fail(what);
    out_read.h = r;
    out_write.h = w;
    // Our end stays ours.
    if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) fail(what);
  } else {
    out_write.h = open_null(GENERIC_WRITE, &inherit);
    if (out_write.h == INVALID_HANDLE_VALUE) out_write.h = nullptr;
    if (!out_write.h) fail(what);
  }
  Handle error(setup.stderr_file.empty() ? open_null(GENERIC_WRITE, &inherit)
                                         : CreateFileW(setup.stderr_file.c_str(), GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!error.h) fail(setup.stderr_file.empty() ? what : "Could not create " + to_utf8(setup.stderr_file));

  // The shared file's own handle is made inheritable for the start, so that
  // the child finds it under the same value; only the listed handles are
  // inherited, so no other start of ours can take it meanwhile.
  HANDLE shared = setup.shared_file ? reinterpret_cast<HANDLE>(shared_handle_value(setup.shared_file)) : nullptr;
  if (shared && !SetHandleInformation(shared, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) fail(what);
  struct InheritGuard {
    HANDLE h;
    ~InheritGuard() {
      if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
  } inherit_guard{shared};

  // Only these handles are inherited, whatever else is inheritable.
  HANDLE inherited[4] = {input.h, out_write.h, error.h, shared};
  const std::size_t inherited_count = shared ? 4 : 3;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) fail(what);
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 inherited_count * sizeof(HANDLE), nullptr, nullptr))
    fail(what);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.h;
  startup.StartupInfo.hStdOutput = out_write.h;
  startup.StartupInfo.hStdError = error.h;
  startup.lpAttributeList = list;

  // The job kills every process in it when its last handle, ours, closes.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) fail(what);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) fail(what);

  const std::wstring program = path_from_utf8(setup.argv[0]).native();
  std::wstring command;
  for (const std::string& arg : setup.argv) {
    if (!command.empty()) command += L' ';
    command += quote_argument(path_from_utf8(arg).native());
  }
  std::vector<wchar_t> command_line(command.begin(), command.end());
  command_line.push_back(L'\0');
  const DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | setup.options.creation_flags;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      setup.working_directory.empty() ? nullptr : setup.working_directory.c_str(), &startup.StartupInfo,
                      &info))
    fail(what);
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  // Suspended until it is in the job, so nothing it starts escapes.
  if (!AssignProcessToJobObject(job.h, process.h)) {
    const DWORD failure = GetLastError();
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    fail(what, failure);
  }
  ResumeThread(thread.h);

  pid_ = static_cast<long>(info.dwProcessId);
  process_ = process.release();
  job_ = job.release();
  held_input_ = held.release();
  if (setup.pipe_stdout) stdout_.reset(new OutputPipe(reinterpret_cast<std::intptr_t>(out_read.release())));
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  wait();
  CloseHandle(static_cast<HANDLE>(job_));  // also ends anything still in the job
  CloseHandle(static_cast<HANDLE>(process_));
  if (held_input_) CloseHandle(static_cast<HANDLE>(held_input_));
}

std::string shared_input_name(const std::filesystem::path& path) { return to_utf8(path); }

bool ChildProcess::running() {
  if (exit_code_) return false;
  if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  finished(static_cast<int>(code));
  return false;
}

void ChildProcess::kill() noexcept {
  if (exit_code_) return;
  TerminateJobObject(static_cast<HANDLE>(job_), 1);
}

int ChildProcess::wait() noexcept {
  if (exit_code_) return *exit_code_;
  WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  finished(static_cast<int>(code));
  return *exit_code_;
}

void ChildProcess::finished(int code) noexcept {
  exit_code_ = code;
  TerminateJobObject(static_cast<HANDLE>(job_), 1);  // what it left behind
}

#else

// ------------------------------------------------------------ POSIX

namespace {

// A descriptor, closed when the object goes away unless released.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

void check(int rc, const std::string& what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// A pipe whose ends are not inherited by the programs we start.
void make_pipe(Descriptor& read_end, Descriptor& write_end, const std::string& what) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), what);
#else
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), what);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end.fd = fds[0];
  write_end.fd = fds[1];
}

// Default signal handling and an empty signal mask (whatever this program
// changed), in process group `group` (0: a new group led by the new process).
void prepare(SpawnAttributes& attr, pid_t group, const std::string& what) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  check(posix_spawnattr_setsigmask(&attr.attributes, &none), what);
  check(posix_spawnattr_setsigdefault(&attr.attributes, &defaults), what);
  check(posix_spawnattr_setpgroup(&attr.attributes, group), what);
  check(posix_spawnattr_setflags(&attr.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
        what);
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

pid_t wait_for(pid_t pid, int& status, int options) {
  pid_t r;
  do r = ::waitpid(pid, &status, options);
  while (r < 0 && errno == EINTR);
  return r;
}

// The watchdog: waits for its standard input to reach its end, which happens
// when our end of the pipe closes (we closed it, or we died), then kills its
// process group, the child's tree and itself.
constexpr const char* WATCHDOG_SCRIPT = "read line; kill -9 0";

}  // namespace

// The descriptor at which a child finds Setup::shared_file.
constexpr int kSharedDescriptor = 3;

unsigned long no_window_flag() { return 0; }

std::intptr_t shared_handle_value(std::FILE* file) {
  if (!file || ::fileno(file) < 0)
    throw std::system_error(EBADF, std::generic_category(), "A file to share has no descriptor");
  return kSharedDescriptor;
}

OutputPipe::~OutputPipe() { ::close(static_cast<int>(handle_)); }

std::optional<std::size_t> OutputPipe::read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(handle_);
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return std::nullopt;
  if (ready < 0) throw std::system_error(errno, std::generic_category(), "Could not read from a child process");
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw std::system_error(errno, std::generic_category(), "Could not read from a child process");
  return static_cast<std::size_t>(n);
}

ChildProcess::ChildProcess(const Setup& setup) {
  if (setup.argv.empty()) throw std::invalid_argument("No program to start.");
  const std::string what = "Could not start " + setup.argv[0];

  Descriptor stderr_fd;
  if (!setup.stderr_file.empty()) {
    stderr_fd.fd = ::open(setup.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stderr_fd.fd < 0)
      throw std::system_error(errno, std::generic_category(), "Could not create " + to_utf8(setup.stderr_file));
  }
  Descriptor out_read, out_write;
  if (setup.pipe_stdout) make_pipe(out_read, out_write, what);
  // The shared file is moved to its place with dup2, which would keep the
  // close-on-exec flag of a descriptor that is already there: a copy away
  // from that place is handed over instead.
  Descriptor shared_copy;
  int shared = -1;
  if (setup.shared_file) {
    shared = ::fileno(setup.shared_file);
    if (shared < 0) throw std::system_error(EBADF, std::generic_category(), what);
    if (shared == kSharedDescriptor) {
      shared_copy.fd = ::fcntl(shared, F_DUPFD_CLOEXEC, kSharedDescriptor + 1);
      if (shared_copy.fd < 0) throw std::system_error(errno, std::generic_category(), what);
      shared = shared_copy.fd;
    }
  }

  // The watchdog first: it leads the group the program then joins.
  Descriptor watch_read, watch_write;
  make_pipe(watch_read, watch_write, what);
  pid_t watchdog = 0;
  {
    SpawnActions file;
    check(posix_spawn_file_actions_adddup2(&file.actions, watch_read.fd, 0), what);
    check(posix_spawn_file_actions_addopen(&file.actions, 1, "/dev/null", O_WRONLY, 0), what);
    check(posix_spawn_file_actions_addopen(&file.actions, 2, "/dev/null", O_WRONLY, 0), what);
    SpawnAttributes attr;
    prepare(attr, 0, what);
    const char* args[] = {"/bin/sh", "-c", WATCHDOG_SCRIPT, nullptr};
    check(posix_spawn(&watchdog, "/bin/sh", &file.actions, &attr.attributes, const_cast<char* const*>(args), environ),
          what);
  }
  watch_read.close();
  watchdog_pid_ = watchdog;
  watchdog_fd_ = watch_write.release();

  try {
    SpawnActions file;
    check(posix_spawn_file_actions_addopen(&file.actions, 0, "/dev/null", O_RDONLY, 0), what);
    if (setup.pipe_stdout)
      check(posix_spawn_file_actions_adddup2(&file.actions, out_write.fd, 1), what);
    else
      check(posix_spawn_file_actions_addopen(&file.actions, 1, "/dev/null", O_WRONLY, 0), what);
    if (stderr_fd.fd >= 0)
      check(posix_spawn_file_actions_adddup2(&file.actions, stderr_fd.fd, 2), what);
    else
      check(posix_spawn_file_actions_addopen(&file.actions, 2, "/dev/null", O_WRONLY, 0), what);
    if (shared >= 0) check(posix_spawn_file_actions_adddup2(&file.actions, shared, kSharedDescriptor), what);
    if (!setup.working_directory.empty())
      check(posix_spawn_file_actions_addchdir_np(&file.actions, setup.working_directory.c_str()), what);
    SpawnAttributes attr;
    prepare(attr, watchdog, what);

    std::vector<char*> args;
    for (const auto& a : setup.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    check(posix_spawn(&pid, args[0], &file.actions, &attr.attributes, args.data(), environ), what);
    pid_ = pid;
  } catch (...) {
    finished(-1);  // ends the watchdog
    throw;
  }
  if (setup.pipe_stdout) stdout_.reset(new OutputPipe(out_read.release()));
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  wait();
}

bool ChildProcess::running() {
  if (exit_code_) return false;
  int status = 0;
  const pid_t r = wait_for(static_cast<pid_t>(pid_), status, WNOHANG);
  if (r == 0) return true;
  finished(r < 0 ? -1 : exit_code(status));  // r < 0: not our child any more
  return false;
}

void ChildProcess::kill() noexcept {
  if (exit_code_) return;  // reaped: its id may belong to another process now
  // The whole group. Until the watchdog, its leader, is waited for, the
  // group's id stays reserved, so nothing else is hit.
  ::kill(-static_cast<pid_t>(watchdog_pid_), SIGKILL);
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

int ChildProcess::wait() noexcept {
  if (exit_code_) return *exit_code_;
  int status = 0;
  const pid_t r = wait_for(static_cast<pid_t>(pid_), status, 0);
  finished(r < 0 ? -1 : exit_code(status));
  return *exit_code_;
}

void ChildProcess::finished(int code) noexcept {
  exit_code_ = code;
  // Closing our end lets the watchdog end the group: whatever the program
  // left running, and itself.
  if (watchdog_fd_ >= 0) ::close(watchdog_fd_);
  watchdog_fd_ = -1;
  if (watchdog_pid_ > 0) {
    int status = 0;
    wait_for(static_cast<pid_t>(watchdog_pid_), status, 0);
  }
  watchdog_pid_ = -1;
}

#endif

#ifndef _WIN32
std::string shared_input_name(const std::filesystem::path&) {
#ifdef __APPLE__
  return "/dev/fd/" + std::to_string(kSharedDescriptor);
#else
  return "/proc/self/fd/" + std::to_string(kSharedDescriptor);
#endif
}
#endif

std::unique_ptr<OutputPipe> ChildProcess::take_stdout() { return std::move(stdout_); }

}  // namespace fathomly::platform
