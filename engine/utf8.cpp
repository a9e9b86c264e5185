/*
 * Decodes UTF-8 one sequence at a time, and builds on that to repair byte strings and to keep the
 * last code points of text.
 */
#include "engine/utf8.h"

namespace fathomly {

std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong; F4 90 80 80 gives 0x110000
  // and fails the upper bound.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(bytes, i, cp);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so a valid sequence after it is still found; E2 82 followed by
      // "A" gives two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string last_code_points(const std::string& utf8, std::size_t count) {
  // Counts lead bytes from the end; for "aé" (61 C3 A9) and count 1, A9 is passed over, C3 is
  // counted, and "é" is returned.
  std::size_t start = utf8.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    // Continuation bytes belong to the code point that starts before them.
    if ((static_cast<unsigned char>(utf8[start]) & 0xC0) != 0x80) ++taken;
  }
  return utf8.substr(start);
}

}  // namespace fathomly
