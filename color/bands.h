#pragma once
// Splits per-pixel work into one contiguous band per core. Internal to the color
// library; the work function must give the same result for an item whichever
// band holds it, so the output never depends on the number of threads.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace fathomly::bands {

// Runs work(begin, end) over [0, count) in at most `threads` bands (0 = one per
// core) whose boundaries fall on multiples of `grain`. Counts of one grain or
// less run on the calling thread. The first exception thrown by any band is
// rethrown here once every band has ended.
template <class Work>
void run(std::size_t count, std::size_t grain, unsigned threads, const Work& work) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t units = (count + grain - 1) / grain;
  const std::size_t bands = std::min<std::size_t>({threads, units, 16});
  if (bands <= 1) {
    if (count > 0) work(std::size_t{0}, count);
    return;
  }
  auto bound = [&](std::size_t b) { return std::min(count, (units * b / bands) * grain); };
  std::vector<std::exception_ptr> errors(bands);
  auto guarded = [&](std::size_t b) {
    try {
      work(bound(b), bound(b + 1));
    } catch (...) {
      errors[b] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(bands - 1);
  std::size_t spawned = 1;
  try {
    for (; spawned < bands; ++spawned) pool.emplace_back(guarded, spawned);
  } catch (const std::system_error&) {
    // No thread to spare: the bands not handed out run here.
  }
  guarded(0);
  for (std::size_t b = spawned; b < bands; ++b) guarded(b);
  for (auto& t : pool) t.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace fathomly::bands
