#pragma once
// Which system the program was built for, for the few choices that are data
// rather than code (an icon file, a line end).

namespace fathomly::platform {

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

}  // namespace fathomly::platform
