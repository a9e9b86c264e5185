#pragma once
// Running a risky piece of work in a program of its own, so that a crash or a
// hang in it (a decoder that dies or loops on a damaged file) cannot take the
// program down or block it.
//
// The work runs in a freshly started program, never in a copy of this
// process: a copy of a process with several threads inherits every lock that
// another thread held at the moment of copying (the allocator's, the time
// zone's, the unwinder's) and can wait for it for ever.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fathomly::platform {

enum class IsolatedOutcome {
  completed,  // the program ran to its end and exited with 0
  died,       // the program ended by a signal or a non-zero exit: the work crashed
  cancelled,  // `cancelled` said so; the program was killed
  timed_out,  // the program ran longer than the time limit; it was killed
};

struct IsolatedProgram {
  std::filesystem::path program;       // the program's absolute path (not searched for)
  std::vector<std::string> arguments;  // after the ones run_isolated puts first (see isolated_program_start)
  std::FILE* shared_file = nullptr;    // an open file the program reads as isolated_shared_stream(); none if null
};

// Runs `run.program` with its standard input, output and error on the null
// device and no other open file of ours than `run.shared_file`, and waits for
// it. `cancelled` is asked about every 20 ms at most while it runs, and a
// program still running `time_limit` after it was started is killed: work
// that hangs ends too. The program never outlives this one and opens no
// window. Fails with std::system_error when the program cannot be started.
IsolatedOutcome run_isolated(const IsolatedProgram& run, const std::function<bool()>& cancelled,
                             std::chrono::milliseconds time_limit = std::chrono::milliseconds::max());

// What a program started by run_isolated calls first, with its own argument
// vector: true, with the arguments of IsolatedProgram::arguments in
// `arguments`, when it was started that way and its starter is still there.
// From then on the program makes no core file, and on Linux it dies with the
// thread that started it. False for any other start: the program should then
// exit with a non-zero code.
bool isolated_program_start(int argc, char** argv, std::vector<std::string>& arguments);

// In a program started by run_isolated (after isolated_program_start), the
// shared file as a C stream for binary reading, which the caller closes; its
// position is shared with the starter's, so reads seek first. nullptr when no
// file was shared. Call it once.
std::FILE* isolated_shared_stream();

}  // namespace fathomly::platform
