/*
 * Writes cube LUT text files: a header, then one line of three fixed-point numbers per curve row
 * or lattice entry. LineWriter gathers lines in a one-mebibyte block and hands full blocks to
 * TextFile. TextFile turns C errors into std::system_error and deletes the file if it is destroyed
 * while still open, so a write that throws partway leaves no file. finish() must come last: it
 * flushes the block and closes the file, and only a successful close keeps the file. Numbers go
 * through format_fixed8, which finds the digits with integer arithmetic, so the process locale
 * never affects them.
 */
#include "color/cube_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "branding/branding.h"
#include "platform/file.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

constexpr std::uint64_t kScale = 100000000;  // 10^8

// "00".."99" for writing two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the three channels separated by spaces and ended by LF. The line is at most 3 * 48 + 3
// chars, which is LineWriter's kMaxLine.
char* write_data_line(char* out, const float* rgb) {
  out = format_fixed8(out, rgb[0]);
  *out++ = ' ';
  out = format_fixed8(out, rgb[1]);
  *out++ = ' ';
  out = format_fixed8(out, rgb[2]);
  *out++ = '\n';
  return out;
}

// One thin adapter over the C file API: C status codes become std::system_error,
// and a file that could not be written completely is removed.
class TextFile {
 public:
  explicit TextFile(const std::filesystem::path& path) : path_(path) {
    file_ = platform::open_file(path, "wb");  // binary: cube files end their lines with LF on every system
    if (!file_) throw std::system_error(errno, std::generic_category(), "Could not create " + platform::to_utf8(path));
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // file_ is still set only when close() never ran, meaning an exception cut the write short. The
  // partial file is closed and deleted, and errors are ignored because a destructor must not
  // throw.
  ~TextFile() {
    if (file_) {
      std::fclose(file_);
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  void write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) fail(errno);
  }

  // file_ is cleared before fclose, so the destructor never closes the stream a second time, even
  // when this throws. fclose flushes the C buffer, so a full disk may show up only here.
  void close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      const int error = errno;
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      // errno can be 0 after a failed fclose; EIO is used then, so the error code never reads as
      // success.
      throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                              "Could not write " + platform::to_utf8(path_));
    }
  }

 private:
  [[noreturn]] void fail(int error) {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                            "Could not write " + platform::to_utf8(path_));
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

// Collects lines in a block and hands full blocks to the file.
class LineWriter {
 public:
  // The block is allocated once at full size, and used_ counts its filled prefix.
  explicit LineWriter(TextFile& file) : file_(file), block_(kBlock) {}
  void text(const std::string& s) {
    room(s.size());
    std::memcpy(block_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void data_line(const float* rgb) {
    // Reserving room for the longest possible line lets write_data_line write without bounds
    // checks.
    room(kMaxLine);
    used_ = static_cast<std::size_t>(write_data_line(block_.data() + used_, rgb) - block_.data());
  }
  void finish() {
    flush();
    file_.close();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kMaxLine = 3 * 48 + 3;
  // Flushes when the next `size` bytes would overflow the block, then grows the block for a single
  // text longer than it. Afterwards used_ + size <= block_.size() always holds.
  void room(std::size_t size) {
    if (used_ + size > block_.size()) flush();
    if (size > block_.size()) block_.resize(size);
  }
  void flush() {
    file_.write(block_.data(), used_);
    used_ = 0;
  }
  TextFile& file_;
  std::vector<char> block_;
  std::size_t used_ = 0;
};

}  // namespace

char* format_fixed8(char* out, float value) {
  // A float in [0, 2^24) is m * 2^-s with integers m < 2^24 and s >= 0, so
  // value * 10^8 = m * 10^8 / 2^s exactly, with m * 10^8 < 2^51.
  if (!(value >= 0.0f && value < 16777216.0f) || std::signbit(value)) {
    // Outside the range the files hold (negative, huge, NaN): the general formatter.
    return std::to_chars(out, out + 48, static_cast<double>(value), std::chars_format::fixed, 8).ptr;
  }
  // Reads the IEEE single-precision bits: the sign is 0 here, bits 23-30 hold the biased exponent
  // and the low 23 bits hold the mantissa.
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto biased = static_cast<int>(bits >> 23);
  // Normal numbers get the implicit leading 1; subnormals (biased 0) have none and a fixed
  // exponent of -149. For example, 1.0f has biased 127 and m = 2^23, so shift = 23.
  const std::uint64_t m = (bits & 0x7fffffu) | (biased != 0 ? 0x800000u : 0u);
  const int shift = biased != 0 ? 150 - biased : 149;  // value = m * 2^-shift
  std::uint64_t scaled;
  if (shift <= 0) {
    // Below 2^24, shift reaches 0 only for values in [2^23, 2^24), which are whole numbers, so no
    // division is needed.
    scaled = (m << -shift) * kScale;
  } else if (shift >= 60) {
    scaled = 0;  // below 2^-36: far below half of 10^-8
  } else {
    // Divides n by 2^shift, rounding to nearest with ties to even; half is the weight of half a
    // unit. For example, 0.5f has m = 2^23 and shift 24, so the quotient is 5 * 10^7 with
    // remainder 0, giving "0.50000000".
    const std::uint64_t n = m * kScale;
    const std::uint64_t quotient = n >> shift;
    const std::uint64_t remainder = n & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    scaled = quotient + ((remainder > half || (remainder == half && (quotient & 1))) ? 1 : 0);
  }
  // For example, scaled 150000000 splits into whole 1 and fraction 50000000.
  const std::uint64_t whole = scaled / kScale;
  auto fraction = static_cast<std::uint32_t>(scaled % kScale);
  out = std::to_chars(out, out + 20, whole).ptr;
  *out++ = '.';
  // Fills the eight digits two at a time from the right, so the fraction's leading zeros are kept:
  // fraction 5 becomes "00000005".
  for (int pair = 3; pair >= 0; --pair) {
    const std::uint32_t two = fraction % 100;
    fraction /= 100;
    out[2 * pair] = kDigitPairs[2 * two];
    out[2 * pair + 1] = kDigitPairs[2 * two + 1];
  }
  return out + 8;
}

void write_cube(const std::filesystem::path& path, const Curve& lut) {
  TextFile file(path);
  LineWriter out(file);
  // The 256 curve rows follow the header in input order, one per line.
  out.text(std::string("TITLE \"") + APP_NAME + "\"\nLUT_1D_SIZE 256\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n");
  for (const auto& row : lut) out.data_line(row.data());
  out.finish();
}

void write_recovery_cube(const std::filesystem::path& path, const Lattice& cube) {
  write_cube_3d(path, cube, std::string(APP_NAME) + " color recovery");
}

void write_cube_3d(const std::filesystem::path& path, const Lattice& cube, const std::string& title) {
  const auto n = static_cast<std::size_t>(cube.n);
  // Both this check and the title check run before TextFile opens the path, so bad input throws
  // ValueError without creating or truncating a file. The size check also keeps the indexing below
  // within values.
  if (cube.n < 2 || cube.n > 1024 || cube.values.size() != n * n * n * 3)
    throw ValueError("The color recovery lattice is malformed.");
  for (const char c : title)
    if (c < 0x20 || c > 0x7e || c == '"') throw ValueError("A cube file's title must be printable ASCII.");
  TextFile file(path);
  LineWriter out(file);
  // values stores red slowest: entry (r, g, b) starts at ((r * n + g) * n + b) * 3, so the loops
  // below reorder it into the file's order.
  out.text("TITLE \"" + title + "\"\nLUT_3D_SIZE " + std::to_string(cube.n) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n");
  // Red varies fastest, then green, blue slowest.
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) out.data_line(cube.values.data() + ((r * n + g) * n + b) * 3);
  out.finish();
}

}  // namespace fathomly
