#pragma once
// Timing work that starts other programs (ffmpeg): wall seconds, and CPU
// seconds of this process together with the children it has waited for, so
// that an export and the ffmpeg run it is measured against are counted alike.
#include <sys/resource.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fathomly::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds (user and system) of this process plus its waited-for children.
inline double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  return total;
}

struct Timing {
  double wall = 0, cpu = 0;
};
inline Timing operator+(Timing a, Timing b) { return {a.wall + b.wall, a.cpu + b.cpu}; }

template <class F>
Timing timed(F&& work) {
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  work();
  return {seconds_since(start), cpu_seconds() - cpu};
}

// Runs a program (no shell) with its output discarded; fails when it fails.
inline void run_quietly(const std::vector<std::string>& argv) {
  platform::ChildProcess child({argv, {}, false, {}, {}});
  if (child.wait() != 0) throw std::runtime_error("Command failed: " + argv[0]);
}

}  // namespace fathomly::bench
