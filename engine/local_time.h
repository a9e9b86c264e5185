#pragma once
#include <ctime>

namespace fathomly {

// The local calendar time of `t` (the thread-safe localtime of each system).
inline std::tm local_tm(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

}  // namespace fathomly
