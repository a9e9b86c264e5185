#pragma once
// Spreads per-pixel work over the cores. Internal to the color library; the work
// function must give the same result for an item whichever thread handles it,
// so the output never depends on the number of threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace fathomly::bands {

// Runs work(begin, end) over [0, count) in runs of `grain` items (the last one
// shorter) on at most `threads` threads (0 = one per core), the calling thread
// included. Each thread claims the next unclaimed run until none is left, so a
// thread that the system delays does not hold the others up. Counts of one
// grain or less run on the calling thread. The first exception thrown by any
// run is rethrown here once every thread has ended; the remaining runs are
// then skipped.
template <class Work>
void run(std::size_t count, std::size_t grain, unsigned threads, const Work& work) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t units = (count + grain - 1) / grain;
  const std::size_t workers = std::min<std::size_t>({threads, units, 16});
  if (workers <= 1) {
    if (count > 0) work(std::size_t{0}, count);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(workers);
  auto worker = [&](std::size_t id) {
    try {
      for (std::size_t unit = next++; unit < units && !failed; unit = next++)
        work(unit * grain, std::min(count, (unit + 1) * grain));
    } catch (...) {
      errors[id] = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  try {
    for (std::size_t id = 1; id < workers; ++id) pool.emplace_back(worker, id);
  } catch (const std::system_error&) {
    // No thread to spare: the calling thread takes the remaining runs.
  }
  worker(0);
  for (auto& t : pool) t.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace fathomly::bands
