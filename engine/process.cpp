/*
 * Starts a program with posix_spawn from an argument vector, sets up its three standard streams,
 * puts it in a new process group with default signal handling, and follows it to its end. The
 * spawn file actions and attributes sit in holders that are destroyed on every way out of the
 * constructor, and the pipe is closed when starting fails. running(), kill() and wait() share
 * exit_code_: once it is set the process has been reaped, so kill() does nothing and wait()
 * returns the stored code.
 */
#include "engine/process.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#error "ChildProcess needs a CreateProcessW implementation on Windows."
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fathomly {

namespace {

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

// The posix_spawn functions return an error number instead of setting errno, so any nonzero value
// becomes a system_error carrying `what`.
void check(int rc, const std::string& what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

ChildProcess::ChildProcess(const Setup& setup) {
  if (setup.argv.empty()) throw std::invalid_argument("No program to start.");
  const std::string what = "Could not start " + setup.argv[0];

  // -1 marks an end that was never opened, so close_pipe closes only what pipe2 created; without
  // pipe_stdout both stay -1.
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of the program under their own numbers; it gets the write end
  // only through the dup2 onto descriptor 1.
  if (setup.pipe_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), what);
  const auto close_pipe = [&] {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  };

  try {
    SpawnActions file;
    check(posix_spawn_file_actions_addopen(&file.actions, 0, "/dev/null", O_RDONLY, 0), what);
    if (setup.pipe_stdout) {
      check(posix_spawn_file_actions_adddup2(&file.actions, pipe_fds[1], 1), what);
    } else {
      check(posix_spawn_file_actions_addopen(&file.actions, 1, "/dev/null", O_WRONLY, 0), what);
    }
    if (setup.stderr_fd >= 0) {
      check(posix_spawn_file_actions_adddup2(&file.actions, setup.stderr_fd, 2), what);
    } else {
      check(posix_spawn_file_actions_addopen(&file.actions, 2, "/dev/null", O_WRONLY, 0), what);
    }
    if (!setup.working_directory.empty())
      check(posix_spawn_file_actions_addchdir_np(&file.actions, setup.working_directory.c_str()), what);

    SpawnAttributes attr;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored dispositions survive exec, so these signals are reset to their default action in the
    // child.
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    check(posix_spawnattr_setsigmask(&attr.attributes, &none), what);
    check(posix_spawnattr_setsigdefault(&attr.attributes, &defaults), what);
    // Group 0 makes the child's group id equal its pid, which is what lets kill() reach the group
    // as -pid.
    check(posix_spawnattr_setpgroup(&attr.attributes, 0), what);
    check(posix_spawnattr_setflags(&attr.attributes,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
          what);

    std::vector<char*> args;
    for (const auto& a : setup.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search the path, so argv[0] must name the program's file; the child
    // gets our environment.
    check(posix_spawn(&pid, args[0], &file.actions, &attr.attributes, args.data(), environ), what);
    pid_ = pid;
  } catch (...) {
    close_pipe();
    throw;
  }
  // Our copy of the write end is closed so a reader sees end of file once the program's side is
  // closed.
  if (setup.pipe_stdout) {
    ::close(pipe_fds[1]);
    stdout_fd_ = pipe_fds[0];
  }
}

// Waiting after the kill reaps the process, so no zombie is left.
ChildProcess::~ChildProcess() {
  if (running()) kill();
  wait();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

int ChildProcess::take_stdout() {
  const int fd = stdout_fd_;
  stdout_fd_ = -1;
  return fd;
}

bool ChildProcess::running() {
  if (exit_code_) return false;
  int status = 0;
  pid_t r;
  do r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  if (r < 0) {
    exit_code_ = -1;  // not our child any more; nothing left to wait for
    return false;
  }
  // An exit with status 3 gives 3; an end by SIGKILL (9) gives -9.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return false;
}

void ChildProcess::kill() noexcept {
  if (exit_code_) return;  // reaped: its id may belong to another process now
  // The whole group: the program and anything it started. Until we wait for
  // it, the group's id stays reserved, so nothing else is hit.
  ::kill(-static_cast<pid_t>(pid_), SIGKILL);
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

int ChildProcess::wait() noexcept {
  if (exit_code_) return *exit_code_;
  int status = 0;
  pid_t r;
  do r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  while (r < 0 && errno == EINTR);
  // A failed wait stores -1, as running() does, so later calls return it without waiting.
  exit_code_ = r < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  return *exit_code_;
}

}  // namespace fathomly
