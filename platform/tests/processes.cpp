/*
 * Carries out the process helpers that tests use, once with Win32 calls and once with POSIX calls
 * plus the Linux /proc file system, chosen at compile time by _WIN32. On Windows, children start
 * through CreateProcessW with a command line quoted here, and a process is checked by opening it
 * by id. On POSIX systems, children start with posix_spawn, liveness comes from kill with signal
 * 0, and parent ids, pending signals and memory sizes are read from /proc. Where a system cannot
 * provide a helper, it returns false or nothing so that callers can skip. AddressSpaceLimit lowers
 * the soft RLIMIT_AS in its constructor and puts the saved soft value back in its destructor.
 */
#include "processes.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// The environment that spawn below hands to each child it starts.
extern char** environ;
#endif

namespace fathomly::platform::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The deadline is fixed once from the steady clock, so changes to the wall clock cannot stretch
  // or cut the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The check comes before the deadline test, so done runs at least once even with a zero limit,
    // and once more after the last sleep before false is returned.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#ifdef _WIN32

namespace {

// One command line from UTF-8 arguments, quoted as the C runtime parses it.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    // The argument is widened to UTF-16 through the path type, because CreateProcessW takes wide
    // text.
    const std::wstring wide = path_from_utf8(arg).native();
    if (!line.empty()) line += L' ';
    line += L'"';
    // Counts a run of backslashes without writing it, since how many to emit depends on the
    // character that ends the run.
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Before a quote, each backslash is doubled and one more escapes the quote, so a\"b (one
      // backslash) becomes a\\\"b. Before any other character the run passes through unchanged.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

long start(const std::vector<std::string>& argv, DWORD flags) {
  // Kept in a writable string and passed through data(), because CreateProcessW takes a modifiable
  // command-line buffer.
  std::wstring line = command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // argv[0] is given both as the program to run and as the first word of the command line. TRUE
  // lets the child inherit handles marked inheritable. A failed start throws.
  if (!CreateProcessW(path_from_utf8(argv.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup, &info))
    throw std::runtime_error("Could not start " + argv.at(0));
  // Both handles are closed at once: afterwards the child is known only by its id and is never
  // waited for.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

}  // namespace

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string program_file_name(const std::string& name) { return name + ".exe"; }

bool process_alive(long pid) {
  // An id that cannot be opened counts as not alive.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // A zero timeout only polls the handle. WAIT_TIMEOUT means it is not yet signalled, so the
  // process is still running.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

void terminate_process(long pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  // Ends the process with exit code 9, then waits up to 5 s for it to go. Ids that cannot be
  // opened are ignored.
  TerminateProcess(process, 9);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}

long start_plain_child(const std::vector<std::string>& argv) { return start(argv, 0); }

// CREATE_BREAKAWAY_FROM_JOB starts the child outside the caller's job.
long start_escaped_child(const std::vector<std::string>& argv) { return start(argv, CREATE_BREAKAWAY_FROM_JOB); }

std::vector<long> child_processes(long parent) {
  std::vector<long> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // Walks a snapshot of every process and keeps only those that name parent as their parent and
  // are still running.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (static_cast<long>(entry.th32ParentProcessID) == parent && process_alive(entry.th32ProcessID))
      children.push_back(static_cast<long>(entry.th32ProcessID));
  CloseHandle(snapshot);
  return children;
}

// On Windows these helpers report that the feature is not available, as false or nothing, so that
// callers can skip.
bool interrupt_process(long) { return false; }

bool interrupt_pending(long) { return false; }

std::optional<int> run_in_copy(const std::function<int()>&, std::optional<std::uint64_t>) { return std::nullopt; }
bool can_run_in_copy() { return false; }

bool running_as_root() { return false; }

std::optional<std::string> folder_refusing_new_entries() { return std::nullopt; }

std::optional<std::uint64_t> address_space_size() { return std::nullopt; }
std::optional<std::uint64_t> address_space_peak() { return std::nullopt; }

// Sets no limit, so active() stays false.
AddressSpaceLimit::AddressSpaceLimit(std::uint64_t) {}
AddressSpaceLimit::~AddressSpaceLimit() {}

#else

namespace {

long spawn(const std::vector<std::string>& argv, bool own_session) {
  std::vector<char*> args;
  // posix_spawn takes a null-terminated char* array. These pointers point into argv's strings,
  // which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With own_session the child leads a new session and process group, so signals sent to the
  // caller's group do not reach it.
  if (own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // args[0] is used as a path, and no PATH search is made. No file actions are given, so the child
  // inherits the standard streams.
  const int rc = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn reports failure through its return value, which is checked only after the
  // attributes are destroyed.
  if (rc != 0) throw std::runtime_error("Could not start " + argv.at(0));
  return pid;
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis:
// the state first, then the parent's id. Empty when the process is gone.
std::string stat_fields(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name may contain spaces or parentheses, so the last ')' marks its end. For
  // example, "1234 (my prog) S 1 ..." yields "S 1 ...".
  const auto close = line.rfind(')');
  // close + 2 skips ") ". A process that has gone leaves the line empty, and the result is then
  // empty.
  return close == std::string::npos || close + 2 >= line.size() ? std::string() : line.substr(close + 2);
}

}  // namespace

long current_process_id() { return static_cast<long>(::getpid()); }

std::string program_file_name(const std::string& name) { return name; }

bool process_alive(long pid) {
  // Signal 0 sends nothing and only tests whether the id exists and may be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
#if defined(__linux__)
  // A zombie waits only for its parent to collect it: it has ended.
  if (stat_fields(pid).rfind("Z", 0) == 0) return false;
#endif
  return true;
}

// The signal is sent without waiting. Until its parent collects it, the process lingers as a
// zombie, which process_alive already counts as ended.
void terminate_process(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

long start_plain_child(const std::vector<std::string>& argv) { return spawn(argv, false); }

long start_escaped_child(const std::vector<std::string>& argv) { return spawn(argv, true); }

std::vector<long> child_processes(long parent) {
  std::vector<long> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    // Only all-digit names in /proc are process ids. Entries such as self are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fields = stat_fields(std::stol(name));
    const auto space = fields.find(' ');
    if (space == std::string::npos) continue;  // ended meanwhile
    // The parent id is the second field. For "S 42 ...", the space is at 1, so the text from 2 up
    // to the next space is "42".
    if (std::stol(fields.substr(space + 1, fields.find(' ', space + 1) - space - 1)) == parent)
      children.push_back(std::stol(name));
  }
  ::closedir(proc);
  return children;
}

// True means that the signal was sent, not that it has been handled.
bool interrupt_process(long pid) { return ::kill(static_cast<pid_t>(pid), SIGINT) == 0; }

bool interrupt_pending(long pid) {
  // SigPnd and ShdPnd are masks of pending signals, in hexadecimal, bit n-1 for signal n.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Both the thread's own pending set and the set shared by its thread group are checked.
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    // stoull skips the spaces after the colon and reads the mask as hexadecimal. For SIGINT (2),
    // the tested bit has value 2.
    const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if (mask & (1ull << (SIGINT - 1))) return true;
  }
  return false;
}

std::optional<int> run_in_copy(const std::function<int()>& job, std::optional<std::uint64_t> file_size_limit) {
  const pid_t child = ::fork();
  // A failed fork throws. No copy exists in that case.
  if (child < 0) throw std::runtime_error("Could not copy the test program.");
  if (child == 0) {
    ::alarm(60);  // a hang ends the copy, not the test program
    if (file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are both lowered, and programs the copy starts inherit them. If
      // setting them fails, the copy exits with 125 before the job runs.
      const rlimit lowered{*file_size_limit, *file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) ::_exit(125);
    }
    int code = 1;
    try {
      // An exception leaves code at 1. _exit skips static destructors and stdio flushing in the
      // copy, so output the parent has buffered is not written a second time.
      code = job();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("Could not wait for the test program's copy.");
  // A copy ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool can_run_in_copy() { return true; }

// This checks the effective user id, the one that permission checks use.
bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::string> folder_refusing_new_entries() {
#if defined(__linux__)
  return "/proc/self";  // the process file system refuses new entries even to root
#else
  return std::nullopt;
#endif
}

namespace {

// A "Vm...:" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_kib(const std::string& key) {
  // Values there are in kB. The key includes the colon, and stoull skips the spaces and stops
  // before " kB", so "VmSize:  123456 kB" gives 126418944. An unreadable file or a missing key
  // gives nothing.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> address_space_size() { return status_kib("VmSize:"); }
std::optional<std::uint64_t> address_space_peak() { return status_kib("VmPeak:"); }

AddressSpaceLimit::AddressSpaceLimit(std::uint64_t room) {
  rlimit limit{};
  const auto size = address_space_size();
  // If the current size or the limit cannot be read, nothing changes and active_ stays false.
  if (!size || ::getrlimit(RLIMIT_AS, &limit) != 0) return;
  saved_current_ = limit.rlim_cur;
  // Only the soft limit moves, and the hard limit is kept. For example, 10 MiB mapped plus a room
  // of 1 MiB gives 11 MiB. If that exceeds the hard limit, setrlimit fails and the object stays
  // inactive.
  limit.rlim_cur = *size + room;
  active_ = ::setrlimit(RLIMIT_AS, &limit) == 0;
}

AddressSpaceLimit::~AddressSpaceLimit() {
  // The destructor acts only when the constructor's setrlimit succeeded.
  if (!active_) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  // The hard limit just read is kept, and only the saved soft value is put back.
  limit.rlim_cur = saved_current_;
  ::setrlimit(RLIMIT_AS, &limit);
}

#endif

}  // namespace fathomly::platform::testing
