#pragma once
// UTF-8 decoding: for bytes that other programs write (ffmpeg's output and
// log) and for the JSON writer's escapes.
#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly {

// Length of the valid UTF-8 sequence starting at s[i] and its code point in
// `cp`, or 0 when the bytes there are not valid UTF-8 (overlong forms and
// surrogates included).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp);

// `bytes` as valid UTF-8: every byte that does not belong to a valid sequence
// becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The last `count` code points of valid UTF-8 text (all of it when shorter).
std::string last_code_points(const std::string& utf8, std::size_t count);

}  // namespace fathomly
