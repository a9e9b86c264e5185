/*
 * Turns Json values into an indented, ASCII-only text form and reads such text back. Writing walks
 * the value recursively: write_value picks the form from the variant's alternative, append_string
 * escapes every code point outside printable ASCII, and format_real gives reals their shortest
 * round-trip digits. Reading is a recursive-descent Parser over one borrowed string and one byte
 * position, failing with ValueError that names the byte where it stopped. iso_timestamp formats a
 * clock time as local calendar text.
 */
#include "engine/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "base/errors.h"
#include "engine/utf8.h"
#include "platform/local_time.h"
#include "platform/text_file.h"

namespace fathomly {

// Copies the platform's line end into a string; this is the default `line_end` of dump.
std::string Json::platform_line_end() { return std::string(platform::LINE_END); }

// Integers are stored as int64 and converted here, so a value parsed from "2" reads as 2.0. Any
// other alternative makes std::get throw std::bad_variant_access.
double Json::as_double() const {
  if (is_int()) return static_cast<double>(as_int());
  return std::get<double>(value_);
}

// Searches the members linearly. A key not found is appended at the end, which keeps insertion
// order. The reference returned points into the member vector, so a later insertion may invalidate
// it. A value that is not an object throws bad_variant_access.
Json& Json::operator[](const std::string& key) {
  auto& members = as_object();
  for (auto& [name, value] : members)
    if (name == key) return value;
  members.emplace_back(key, Json());
  return members.back().second;
}

// Unlike operator[], a missing key throws here instead of adding a member.
const Json& Json::at(const std::string& key) const {
  for (const auto& [name, value] : as_object())
    if (name == key) return value;
  throw std::out_of_range("No member named \"" + key + "\".");
}

// Unlike at, a value that is not an object simply answers false.
bool Json::contains(const std::string& key) const {
  if (!is_object()) return false;
  for (const auto& member : as_object())
    if (member.first == key) return true;
  return false;
}

namespace {

// ---------------------------------------------------------------- writing

void append_hex4(std::string& out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at a time with utf8_sequence, which returns the sequence's length, or
// 0 for a byte that starts no valid sequence.
void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(text, i, cp);
    if (length == 0) {
      // A byte that is not UTF-8 (possible in file names on Linux) becomes
      // U+FFFD, the replacement character: a lone surrogate would keep the byte
      // but is text that strict JSON readers refuse.
      append_hex4(out, 0xFFFDu);
      ++i;
      continue;
    }
    i += length;
    // The short escapes are handled first. `continue` moves on to the next code point, while
    // `break` falls through to the range checks below.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800u + static_cast<unsigned>(v >> 10));
      append_hex4(out, 0xDC00u + static_cast<unsigned>(v & 0x3FF));
    } else {
      append_hex4(out, static_cast<unsigned>(cp));
    }
  }
  out += '"';
}

}  // namespace

// Shortest digits that read back as the same double (std::to_chars never
// consults the locale), laid out in fixed notation for decimal exponents
// -4..15 and in exponent notation with a sign and two or more digits otherwise.
std::string format_real(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
  char buffer[64];
  // Scientific form puts the shortest round-trip digits in one mantissa with a decimal exponent:
  // 0.35 gives "3.5e-01".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string sci(buffer, result.ptr);
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = 0;
  // Skips a '+' after the 'e'; a '-' is parsed as part of the exponent.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  // The mantissa's digits without the point: "3.5" gives "35", where digits[0] stands at
  // 10^exponent.
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = sign;
  // Exponent notation is used outside -4..15, with the exponent padded to two digits: 1e-05 gives
  // "1e-05" and 1e16 gives "1e+16".
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    // Small numbers get leading zeros. 0.35 (exponent -1) gives "0.35", and 0.0012 (exponent -3,
    // digits "12") gives "0." plus two zeros plus "12" = "0.0012".
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // The point falls after exponent + 1 digits. When the digits run out first, zeros and ".0" are
    // added so the text stays a real: 1.0 gives "1.0", 1500.0 (digits "15", exponent 3) gives
    // "1500.0", and 12.5 gives "12.5".
    const auto point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  }
  return out;
}

namespace {

// Writes one value at nesting `depth`. Scalars go inline; arrays and objects put one item per
// line, indented two spaces per level, with the closing bracket at the parent's indent. Empty
// containers stay on one line.
void write_value(std::string& out, const Json& value, const std::string& line_end, int depth) {
  const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
  if (value.is_null()) {
    out += "null";
  } else if (value.is_bool()) {
    out += value.as_bool() ? "true" : "false";
  } else if (value.is_int()) {
    out += std::to_string(value.as_int());
  } else if (value.is_double()) {
    out += format_real(value.as_double());
  } else if (value.is_string()) {
    append_string(out, value.as_string());
  } else if (value.is_array()) {
    const auto& items = value.as_array();
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[" + line_end;
    for (std::size_t i = 0; i < items.size(); ++i) {
      indent(depth + 1);
      write_value(out, items[i], line_end, depth + 1);
      // A comma follows every item except the last.
      if (i + 1 < items.size()) out += ",";
      out += line_end;
    }
    indent(depth);
    out += "]";
  } else {
    const auto& members = value.as_object();
    if (members.empty()) {
      out += "{}";
      return;
    }
    out += "{" + line_end;
    for (std::size_t i = 0; i < members.size(); ++i) {
      indent(depth + 1);
      append_string(out, members[i].first);
      out += ": ";
      write_value(out, members[i].second, line_end, depth + 1);
      if (i + 1 < members.size()) out += ",";
      out += line_end;
    }
    indent(depth);
    out += "}";
  }
}

// ---------------------------------------------------------------- reading

class Parser {
 public:
  // Holds a reference to `text`, which must outlive the parser; pos_ is the byte reached so far.
  explicit Parser(const std::string& text) : text_(text) {}

  // The whole text must be exactly one value, with only whitespace around it; anything left after
  // it fails.
  Json document() {
    skip_space();
    Json value = parse_value(0);
    skip_space();
    if (pos_ != text_.size()) fail();
    return value;
  }

 private:
  // Bounds the recursion so that deeply nested input fails with ValueError instead of exhausting
  // the stack.
  static constexpr int MAX_DEPTH = 512;

  [[noreturn]] void fail() const {
    throw ValueError("The JSON text is not valid (at byte " + std::to_string(pos_) + ").");
  }

  // Only the four JSON whitespace bytes are skipped.
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // Advances past `word` only when all of it matches. A partial match leaves pos_ where it was, so
  // the next literal can be tried.
  bool consume(const char* word) {
    std::size_t k = 0;
    while (word[k] != '\0') {
      if (pos_ + k >= text_.size() || text_[pos_ + k] != word[k]) return false;
      ++k;
    }
    pos_ += k;
    return true;
  }

  Json parse_value(int depth) {
    // Anything that is not an object, array, string or literal goes to parse_number, which fails
    // on text that is not a number.
    if (depth > MAX_DEPTH || pos_ >= text_.size()) fail();
    const char c = text_[pos_];
    if (c == '{') return parse_object(depth);
    if (c == '[') return parse_array(depth);
    if (c == '"') return Json(parse_string());
    if (consume("null")) return Json();
    if (consume("true")) return Json(true);
    if (consume("false")) return Json(false);
    return parse_number();
  }

  // Called with pos_ on the '{'.
  Json parse_object(int depth) {
    ++pos_;
    Json result = Json::object();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return result;
    }
    for (;;) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') fail();
      std::string key = parse_string();
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') fail();
      ++pos_;
      skip_space();
      // Goes through operator[], so a repeated key replaces the earlier value, which keeps the
      // first key's position.
      result[key] = parse_value(depth + 1);
      skip_space();
      if (pos_ >= text_.size()) fail();
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != '}') fail();
      ++pos_;
      return result;
    }
  }

  // Called with pos_ on the '['. A trailing comma fails, because parse_value then meets ']' and
  // parse_number finds no digits.
  Json parse_array(int depth) {
    ++pos_;
    Json result = Json::array();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return result;
    }
    for (;;) {
      skip_space();
      result.push_back(parse_value(depth + 1));
      skip_space();
      if (pos_ >= text_.size()) fail();
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != ']') fail();
      ++pos_;
      return result;
    }
  }

  // Reads exactly four hex digits of either case; fewer than four bytes left is a failure.
  unsigned parse_hex4() {
    if (pos_ + 4 > text_.size()) fail();
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail();
    }
    return value;
  }

  // Encodes a code point as one to four UTF-8 bytes, chosen by its range.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Called with pos_ on the opening quote. Raw bytes other than control characters are copied
  // unchanged, so UTF-8 in the text passes through without being decoded.
  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail();
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail();
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail();
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = parse_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            const std::size_t save = pos_;
            pos_ += 2;
            const unsigned low = parse_hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            // Not a low surrogate: rewinds so the second escape is read on its own.
            pos_ = save;
          }
          // A lone surrogate becomes U+FFFD, matching what the writer does for a stray byte.
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
          } else {
            append_utf8(out, cp);
          }
          break;
        }
        default:
          fail();
      }
    }
  }

  // Checks the JSON number grammar by hand before converting: an optional minus, then digits with
  // no leading zero, then an optional fraction and an optional exponent, each of which needs at
  // least one digit.
  Json parse_number() {
    const std::size_t start = pos_;
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const std::size_t first = pos_;
    const std::size_t whole = digits();
    // "0" passes, while "01" and a lone "-" fail.
    if (whole == 0 || (whole > 1 && text_[first] == '0')) fail();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (digits() == 0) fail();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) fail();
    }
    const char* begin = text_.data() + start;
    const char* end = text_.data() + pos_;
    // A number with no point or exponent stays int64. One too large for int64 falls through and is
    // read as a double.
    if (integral) {
      std::int64_t i = 0;
      const auto r = std::from_chars(begin, end, i);
      if (r.ec == std::errc() && r.ptr == end) return Json(i);
    }
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) fail();
    return Json(d);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

// No line end is written after the root value.
std::string Json::dump(const std::string& line_end) const {
  std::string out;
  write_value(out, *this, line_end, 0);
  return out;
}

Json Json::parse(const std::string& text) { return Parser(text).document(); }

// Splits the time into whole seconds and microseconds, formats the seconds as local calendar time,
// and appends six fraction digits only when they are nonzero: a quarter second past noon ends
// "T12:00:00.250000".
std::string iso_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
  auto seconds_part = duration_cast<seconds>(since_epoch);
  auto micros = (since_epoch - seconds_part).count();
  if (micros < 0) {  // before 1970: borrow a second so the fraction is positive
    micros += 1000000;
    seconds_part -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds_part.count());
  const std::tm local = platform::local_time(t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = text;
  if (micros != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micros));
    out += text;
  }
  return out;
}

std::string iso_timestamp_now() { return iso_timestamp(std::chrono::system_clock::now()); }

}  // namespace fathomly
