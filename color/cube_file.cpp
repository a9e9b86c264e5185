#include "color/cube_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "branding/branding.h"
#include "media/errors.h"

namespace fathomly {
namespace {

constexpr std::uint64_t kScale = 100000000;  // 10^8

// "00".."99" for writing two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* write_data_line(char* out, const float* rgb) {
  out = format_fixed8(out, rgb[0]);
  *out++ = ' ';
  out = format_fixed8(out, rgb[1]);
  *out++ = ' ';
  out = format_fixed8(out, rgb[2]);
  *out++ = '\n';
  return out;
}

// One thin adapter over the C file API: the whole text in one write.
void write_text_file(const std::filesystem::path& path, const std::string& text) {
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (!file) throw std::system_error(errno, std::generic_category(), "Could not create " + path.string());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = written ? 0 : errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written || error != 0) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(), "Could not write " + path.string());
  }
}

}  // namespace

char* format_fixed8(char* out, float value) {
  // A float in [0, 2^24) is m * 2^-s with integers m < 2^24 and s >= 0, so
  // value * 10^8 = m * 10^8 / 2^s exactly, with m * 10^8 < 2^51.
  if (!(value >= 0.0f && value < 16777216.0f) || std::signbit(value)) {
    // Outside the range the files hold (negative, huge, NaN): the general formatter.
    return std::to_chars(out, out + 48, static_cast<double>(value), std::chars_format::fixed, 8).ptr;
  }
  int exponent = 0;
  const float mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, 0.5 <= mantissa < 1
  const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 24));
  const int shift = 24 - exponent;  // value = m * 2^-shift
  std::uint64_t scaled;
  if (value == 0.0f) {
    scaled = 0;
  } else if (shift <= 0) {
    scaled = (m << -shift) * kScale;
  } else if (shift >= 60) {
    scaled = 0;  // below 2^-9 * 10^-8: rounds to zero
  } else {
    const std::uint64_t n = m * kScale;
    const std::uint64_t quotient = n >> shift;
    const std::uint64_t remainder = n & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    scaled = quotient + ((remainder > half || (remainder == half && (quotient & 1))) ? 1 : 0);
  }
  const std::uint64_t whole = scaled / kScale;
  auto fraction = static_cast<std::uint32_t>(scaled % kScale);
  out = std::to_chars(out, out + 20, whole).ptr;
  *out++ = '.';
  for (int pair = 3; pair >= 0; --pair) {
    const std::uint32_t two = fraction % 100;
    fraction /= 100;
    out[2 * pair] = kDigitPairs[2 * two];
    out[2 * pair + 1] = kDigitPairs[2 * two + 1];
  }
  return out + 8;
}

void write_cube(const std::filesystem::path& path, const Curve& lut) {
  std::string text = "TITLE \"";
  text += APP_NAME;
  text += "\"\nLUT_1D_SIZE 256\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  const std::size_t header = text.size();
  text.resize(header + lut.size() * 150);
  char* out = text.data() + header;
  for (const auto& row : lut) out = write_data_line(out, row.data());
  text.resize(static_cast<std::size_t>(out - text.data()));
  write_text_file(path, text);
}

void write_recovery_cube(const std::filesystem::path& path, const Lattice& cube) {
  const auto n = static_cast<std::size_t>(cube.n);
  if (cube.n < 2 || cube.n > 1024 || cube.values.size() != n * n * n * 3)
    throw ValueError("The color recovery lattice is malformed.");
  std::string text = "TITLE \"";
  text += APP_NAME;
  text += " color recovery\"\nLUT_3D_SIZE " + std::to_string(cube.n) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  const std::size_t header = text.size();
  // Lines are 33 bytes for values in 0..1; the reserve covers any float.
  text.resize(header + n * n * n * 150);
  char* out = text.data() + header;
  // Red varies fastest, then green, blue slowest.
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) out = write_data_line(out, cube.values.data() + ((r * n + g) * n + b) * 3);
  text.resize(static_cast<std::size_t>(out - text.data()));
  write_text_file(path, text);
}

}  // namespace fathomly
