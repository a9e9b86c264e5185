#pragma once
// Text decoding for bytes that other programs write (ffmpeg's output and log).
#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly {

// `bytes` as valid UTF-8: every byte that does not belong to a valid sequence
// becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The last `count` code points of valid UTF-8 text (all of it when shorter).
std::string last_code_points(const std::string& utf8, std::size_t count);

}  // namespace fathomly
