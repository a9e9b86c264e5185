#pragma once
// Processes as tests see them: the few system calls that tests outside the
// platform layer need to start, watch, interrupt and end processes, so that
// those tests carry no system differences of their own.
#include <string>
#include <vector>

namespace fathomly::platform::testing {

long current_process_id();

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

}  // namespace fathomly::platform::testing
