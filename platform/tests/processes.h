#pragma once
// Processes as tests see them: the few system calls that tests outside the
// platform layer need to start, watch, interrupt and end processes, so that
// those tests carry no system differences of their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fathomly::platform::testing {

long current_process_id();

// Polls `done` every 10 ms until it holds or `limit` has passed; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Whether a process with this id exists and has not ended (a zombie counts as ended).
bool process_alive(long pid);
// Ends one process at once (SIGKILL; TerminateProcess), nothing else.
void terminate_process(long pid);

// Starts `argv` (UTF-8; argv[0] the program's path) as a plain child of the
// caller: in the caller's process group or job, sharing its standard input,
// output and error. Returns its id; it is never waited for.
long start_plain_child(const std::vector<std::string>& argv);

// Starts `argv` detached from the caller: in a session of its own (setsid) or
// outside the caller's job, so that ending the caller's group or job leaves it
// running; it shares the caller's standard output and error. Returns its id.
long start_escaped_child(const std::vector<std::string>& argv);

// The ids of the processes whose parent is `parent` now.
std::vector<long> child_processes(long parent);

// Asks the process to stop as Ctrl-C at a terminal asks (SIGINT). False where
// the system has no such request for one process (Windows delivers Ctrl-C to
// a whole console instead).
bool interrupt_process(long pid);

// Whether an interrupt sent to the process is still waiting to be handled
// (Linux reads it from /proc; false where the system cannot tell).
bool interrupt_pending(long pid);

}  // namespace fathomly::platform::testing

namespace fathomly::platform::testing {

// The file name of the program `name` on this system ("ffmpeg.exe" on Windows).
std::string program_file_name(const std::string& name);

// Runs `job` in a copy of this process (fork), so that what it does to the
// process (its memory peak, a resource limit) cannot touch the caller's, and
// returns its exit code: the job's value, 1 when it raised, 128 + the signal
// that ended it. With `file_size_limit`, no file the copy writes (nor any
// program it starts) may grow past that many bytes: a longer write fails with
// EFBIG. The copy is ended after 60 s. Nothing where the system cannot copy a
// process (Windows).
std::optional<int> run_in_copy(const std::function<int()>& job,
                               std::optional<std::uint64_t> file_size_limit = std::nullopt);
// Whether run_in_copy can run here.
bool can_run_in_copy();

// Whether this process runs with the rights that permission bits do not stop
// (root; never said on Windows).
bool running_as_root();

// A folder in which even root cannot make an entry (Linux: /proc/self);
// nothing where the system has none.
std::optional<std::string> folder_refusing_new_entries();

// The process's address space now and at its peak, in bytes (Linux: VmSize
// and VmPeak); nothing where the system does not say.
std::optional<std::uint64_t> address_space_size();
std::optional<std::uint64_t> address_space_peak();

// While it lives, no more than `room` bytes of address space may be mapped
// beyond what is mapped now: every larger block fails to allocate. Inactive
// where the system has no such per-process limit (Windows).
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t room);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::uint64_t saved_current_ = 0;
};

}  // namespace fathomly::platform::testing
