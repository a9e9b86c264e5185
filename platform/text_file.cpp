/*
 * Copies text into a new string, writing the system's line end in place of each LF.
 */
#include "platform/text_file.h"

namespace fathomly::platform {

std::string with_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n')
      out += LINE_END;
    else
      out += c;
  }
  return out;
}

}  // namespace fathomly::platform
