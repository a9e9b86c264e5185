/*
 * Gives local calendar time through each platform's reentrant localtime variant.
 */
#include "platform/local_time.h"

#include <time.h>

namespace fathomly::platform {

std::tm local_time(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

}  // namespace fathomly::platform
