#pragma once
#include <ctime>

namespace fathomly::platform {

// The local calendar time of `t` (thread-safe, unlike std::localtime).
std::tm local_time(std::time_t t);

}  // namespace fathomly::platform
