#pragma once
// Running a risky piece of work in a disposable copy of this process, so that
// a crash in it (a decoder that dies on a damaged file) cannot take the
// program down.
#include <chrono>
#include <functional>

namespace fathomly::platform {

enum class IsolatedOutcome {
  completed,    // the copy ran the work to its end
  died,         // the copy ended by a signal or a non-zero exit: the work crashed
  cancelled,    // `cancelled` said so; the copy was killed
  timed_out,    // the copy ran longer than the time limit; it was killed
  unavailable,  // this system cannot copy a process (Windows): the work did not run
};

// Runs `work` in a forked copy of this process (POSIX), which sees this
// process's memory as it was at the call. The copy's standard output and error
// are discarded, its crash signals have their default action and make no core
// file, and on Linux it dies with this process. Exceptions thrown by `work`
// are dropped: only surviving counts. `cancelled` is asked about every 20 ms
// at most while the copy runs, and a copy still running `time_limit` after it
// was started is killed: work that hangs ends too. The work must be
// single-threaded: only the calling thread exists in the copy.
//
// On Windows no process can be copied; nothing runs and the outcome is
// `unavailable`, so the caller does the work in this process only.
IsolatedOutcome run_isolated(const std::function<void()>& work, const std::function<bool()>& cancelled,
                             std::chrono::milliseconds time_limit = std::chrono::milliseconds::max());

}  // namespace fathomly::platform
