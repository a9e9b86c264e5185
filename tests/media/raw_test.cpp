/*
 * Tests RAW photo handling: the sample DNG writer's tags and pixels, development through load_raw
 * with its progress reports, its error texts, size limit and cancellation, the separate
 * identification step with its time limit, and reduction of developed images to 8-bit preview
 * frames. Local helpers read and patch little-endian TIFF bytes. find_entry locates a tag in the
 * first directory so tests can check or rewrite it. directory_first rebuilds a file with the
 * directory ahead of the image data. error_of turns load_raw's outcome into a comparable string.
 * IdentificationForTest scopes the identification settings to one block and restores the defaults
 * when it ends.
 */
#include "media/raw.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "media/sample_media.h"
#include "platform/local_time.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// These are the exact texts load_raw's exceptions carry; kDamaged is only a prefix, and the
// decoder's own description follows it.
constexpr const char* kUnsupported =
    "This RAW camera model or compression mode is not supported by the bundled decoder.";
constexpr const char* kDamaged = "Cannot decode this RAW photo; it may be damaged or unsupported: ";

Bytes read_bytes(const std::filesystem::path& path) {
  const std::string text = testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// These little-endian readers and writer match the 0x4949 byte order the sample file is checked to
// use. u32 casts the top byte so the shift by 24 cannot overflow a signed int.
std::uint16_t u16(const Bytes& d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); }
std::uint32_t u32(const Bytes& d, std::size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
void put32(Bytes& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The entry (type, count, value field offset) of a tag in the first directory.
struct Entry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // This is the offset of the entry's 4-byte value field: it holds the value itself when that
  // fits, otherwise the offset of the data elsewhere in the file.
  std::size_t value_at = 0;
};
std::optional<Entry> find_entry(const Bytes& d, std::uint16_t tag) {
  // The first directory's offset sits at bytes 4 to 7 of the header. Each entry is 12 bytes and
  // follows the 2-byte entry count, so entry 3 of a directory at 8 starts at 8 + 2 + 36 = 46.
  const std::uint32_t ifd = u32(d, 4);
  for (std::uint16_t i = 0; i < u16(d, ifd); ++i) {
    const std::size_t e = ifd + 2 + 12u * i;
    // Returns the first matching entry; a tag that is not in the first directory gives nullopt.
    if (u16(d, e) == tag) return Entry{u16(d, e + 2), u32(d, e + 4), e + 8};
  }
  return std::nullopt;
}

// A copy of a single-strip little-endian TIFF with its first directory and
// that directory's values moved in front of the image data, as cameras write
// them; cutting the copy short then damages the data, not the directory.
Bytes directory_first(const Bytes& in) {
  // Bytes per value for TIFF field types 1 to 12, indexed by type number; type 0 has no size.
  static const int type_size[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  const std::uint32_t ifd = u32(in, 4);
  const std::uint16_t n = u16(in, ifd);
  // Covers the count, the entries and the 4-byte next-directory offset; with 20 entries that is 2
  // + 240 + 4 = 246 bytes.
  const std::size_t dir_size = 2 + 12u * n + 4;
  Bytes dir(in.begin() + ifd, in.begin() + static_cast<std::ptrdiff_t>(ifd + dir_size));
  // Zeroing the next-directory offset leaves the copy with this single directory.
  put32(dir, dir_size - 4, 0);
  Bytes values;
  // The copy's header is 8 bytes and the directory follows it at offset 8, so out-of-line values
  // start right after the directory.
  const std::size_t values_at = 8 + dir_size;
  std::uint32_t strip = 0, strip_bytes = 0;
  std::size_t strip_entry = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::size_t e = 2 + 12u * i;
    const std::uint16_t tag = u16(dir, e), type = u16(dir, e + 2);
    const std::size_t bytes = static_cast<std::size_t>(type_size[type]) * u32(dir, e + 4);
    // The strip's offset and its entry are remembered, so the entry can be pointed at the moved
    // data once the values' total size is known.
    if (tag == 273) {
      strip = u32(dir, e + 8);
      strip_entry = e;
    }
    if (tag == 279) strip_bytes = u32(dir, e + 8);
    // Values over 4 bytes live elsewhere in the file; they are copied after the directory, and
    // their entry's offset is rewritten to the new place.
    if (bytes > 4) {
      const std::uint32_t at = u32(dir, e + 8);
      put32(dir, e + 8, static_cast<std::uint32_t>(values_at + values.size()));
      values.insert(values.end(), in.begin() + at, in.begin() + static_cast<std::ptrdiff_t>(at + bytes));
      // Padding keeps every value block at an even offset, as TIFF expects word-aligned offsets.
      if (values.size() % 2) values.push_back(0);
    }
  }
  // Only the first offset of the strip entry is rewritten, which holds for the single-strip input
  // this helper takes.
  put32(dir, strip_entry + 8, static_cast<std::uint32_t>(values_at + values.size()));
  Bytes out(in.begin(), in.begin() + 8);
  // The header's directory offset now points at 8, where the directory is placed.
  put32(out, 4, 8);
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), values.begin(), values.end());
  // Image data goes last, so cutting the file short loses pixels while the directory and its
  // values stay whole.
  out.insert(out.end(), in.begin() + strip, in.begin() + static_cast<std::ptrdiff_t>(strip + strip_bytes));
  return out;
}

// Runs load_raw with a fresh token and returns the exception's text, or "(developed)" when it
// returns, so tests can compare outcomes as strings.
std::string error_of(const std::filesystem::path& path) {
  CancelToken token;
  try {
    load_raw(path, token);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(developed)";
}

// ---------------------------------------------------------------- the sample DNG

TEST(SampleDng, CarriesEveryTagWithItsType) {
  TempDir dir;
  // The second argument is written back as the value of tag 274, which is checked below as 6.
  create_sample_dng(dir / "sample.dng", 6);
  const Bytes d = read_bytes(dir / "sample.dng");
  // 0x4949 marks little-endian byte order, which u16, u32 and put32 assume.
  ASSERT_EQ(u16(d, 0), 0x4949);
  struct Expect {
    std::uint16_t tag, type;
    std::uint32_t count;
  };
  const Expect expected[] = {
      {258, 3, 1},   {259, 3, 1},   {262, 3, 1},    {271, 2, 9},   {272, 2, 17},  {274, 3, 1},
      {277, 3, 1},   {33421, 3, 2}, {33422, 1, 4},  {50706, 1, 4}, {50707, 1, 4}, {50708, 2, 26},
      {50714, 3, 1}, {50717, 4, 1}, {50721, 10, 9}, {50728, 5, 3}, {50778, 3, 1},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("tag " + std::to_string(e.tag));
    const auto entry = find_entry(d, e.tag);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, e.type);
    EXPECT_EQ(entry->count, e.count);
  }
  EXPECT_FALSE(find_entry(d, 270).has_value()) << "no ImageDescription";
  EXPECT_EQ(u16(d, find_entry(d, 50714)->value_at), 512);
  EXPECT_EQ(u16(d, find_entry(d, 274)->value_at), 6);
  EXPECT_EQ(u16(d, find_entry(d, 262)->value_at), 32803);
  EXPECT_EQ(u32(d, find_entry(d, 50717)->value_at), 16383u);
  EXPECT_EQ(u16(d, find_entry(d, 50778)->value_at), 21);
  const auto pattern = find_entry(d, 33422)->value_at;
  // Short byte values sit inline in the value field, so the four pattern bytes are read straight
  // from value_at.
  EXPECT_EQ((Bytes{d[pattern], d[pattern + 1], d[pattern + 2], d[pattern + 3]}), (Bytes{0, 1, 1, 2}));
  const auto version = find_entry(d, 50706)->value_at;
  EXPECT_EQ((Bytes{d[version], d[version + 1], d[version + 2], d[version + 3]}), (Bytes{1, 4, 0, 0}));

  // libtiff reads the same file on its own, checking strings, float arrays and pixels through its
  // own decoding.
  TIFF* tiff = TIFFOpen((dir / "sample.dng").c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  char* text = nullptr;
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_MAKE, &text));
  EXPECT_STREQ(text, "Brinvale");
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_MODEL, &text));
  EXPECT_STREQ(text, "Synthetic sensor");
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, &text));
  EXPECT_STREQ(text, "Brinvale Synthetic sensor");
  std::uint16_t count = 0;
  float* values = nullptr;
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_COLORMATRIX1, &count, &values));
  ASSERT_EQ(count, 9);
  // i % 4 == 0 picks indices 0, 4 and 8, the diagonal of a 3 × 3 matrix, so the colour matrix must
  // be the identity.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], i % 4 == 0 ? 1.0f : 0.0f);
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_ASSHOTNEUTRAL, &count, &values));
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(values[i], 1.0f);
  // Rows 0 and 1: red sites (even row, even column) halved.
  std::vector<std::uint16_t> row(160);
  // The expected values fit a gradient of floor(1400 + x × 10600 / 159), which runs from 1400 at
  // column 0 to 12000 at column 159. On row 0 the even columns are halved, so column 0 gives 700
  // and column 2 gives 1533 / 2 = 766. Row 1 keeps 1400, 1466, 1533 and 1600.
  ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 0, 0), 1);
  EXPECT_EQ((std::vector<std::uint16_t>(row.begin(), row.begin() + 4)),
            (std::vector<std::uint16_t>{700, 1466, 766, 1600}));
  EXPECT_EQ(row[158], static_cast<std::uint16_t>(std::floor(1400 + 158 * (10600.0 / 159)) / 2));
  // Column 159 is odd, so it keeps the full 12000 even on row 0.
  EXPECT_EQ(row[159], 12000);
  ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 1, 0), 1);
  EXPECT_EQ((std::vector<std::uint16_t>(row.begin(), row.begin() + 4)),
            (std::vector<std::uint16_t>{1400, 1466, 1533, 1600}));
  EXPECT_EQ(row[159], 12000);
  TIFFClose(tiff);
}

TEST(SampleDng, NeverOverwritesAndLeavesNothingBehind) {
  TempDir dir;
  testing::write_file(dir / "taken.dng", "mine");
  EXPECT_THROW(create_sample_dng(dir / "taken.dng"), FileExistsError);
  EXPECT_EQ(testing::read_file(dir / "taken.dng"), "mine");
  EXPECT_THROW(create_sample_dng(dir / "missing-folder" / "a.dng"), std::runtime_error);
  EXPECT_THROW(create_synthetic_dng(dir / "tiny.dng", 1, 1), ValueError);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// ---------------------------------------------------------------- development

TEST(RawDevelopment, SampleDngDevelopsTo16BitRgbWithProgress) {
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  CancelToken token;
  std::vector<std::pair<double, std::string>> reports;
  const Image16 image =
      load_raw(dir / "sample.dng", token, [&](double f, const std::string& m) { reports.emplace_back(f, m); });
  const std::vector<std::pair<double, std::string>> expected = {
      {0.0, "Reading RAW photo"}, {0.25, "Developing RAW photo"}, {1.0, "RAW photo developed"}};
  EXPECT_EQ(reports, expected);
  ASSERT_EQ(image.width, 160);
  ASSERT_EQ(image.height, 120);
  ASSERT_EQ(image.channels, 3);
  // The sensor lacks red; green rises from left to right and is the same in every row.
  for (int y : {2, 60, 117}) {
    EXPECT_LT(image.at(y, 80, 0), image.at(y, 80, 1));
    EXPECT_LT(image.at(y, 10, 1), image.at(y, 80, 1));
    EXPECT_LT(image.at(y, 80, 1), image.at(y, 150, 1));
    // The tolerance of 64 allows small differences between rows.
    EXPECT_NEAR(image.at(y, 80, 1), image.at(60, 80, 1), 64);
  }
  // Not brightened: the darkest column stays well below the middle of the range.
  EXPECT_LT(image.at(60, 2, 1), 32768);
}

TEST(RawDevelopment, PortraitOrientationDevelopsToAPortraitImage) {
  TempDir dir;
  create_sample_dng(dir / "landscape.dng", 1);
  create_sample_dng(dir / "portrait.dng", 6);
  CancelToken token;
  const Image16 landscape = load_raw(dir / "landscape.dng", token);
  const Image16 portrait = load_raw(dir / "portrait.dng", token);
  ASSERT_EQ(portrait.width, 120);
  ASSERT_EQ(portrait.height, 160);
  // Turned clockwise: the stored left-to-right gradient runs from top to bottom.
  EXPECT_LT(portrait.at(10, 60, 1), portrait.at(150, 60, 1));
  EXPECT_NEAR(portrait.at(80, 5, 1), portrait.at(80, 115, 1), 64);
  // A clockwise turn maps portrait (y, x) to stored row height − 1 − x and column y. So portrait
  // (80, 60) comes from landscape row 119 − 60 = 59, column 80.
  EXPECT_EQ(portrait.at(80, 60, 1), landscape.at(119 - 60, 80, 1));
}

TEST(RawDevelopment, ForeignAndDamagedFilesGiveTheirTexts) {
  TempDir dir;
  // A fixed seed makes the noise file the same on every run.
  std::mt19937 random(5);
  Bytes noise(20000);
  for (auto& v : noise) v = static_cast<std::uint8_t>(random());
  write_bytes(dir / "noise.dng", noise);
  EXPECT_EQ(error_of(dir / "noise.dng"), kUnsupported);

  create_sample_dng(dir / "sample.dng");
  Bytes moved = directory_first(read_bytes(dir / "sample.dng"));
  write_bytes(dir / "whole.dng", moved);
  EXPECT_EQ(error_of(dir / "whole.dng"), "(developed)");
  // Halving the rebuilt file removes image data only, so the decoder must report damage rather
  // than an unsupported file.
  moved.resize(moved.size() / 2);
  write_bytes(dir / "cut.dng", moved);
  const std::string cut = error_of(dir / "cut.dng");
  // rfind at position 0 tests that the text starts with kDamaged.
  EXPECT_EQ(cut.rfind(kDamaged, 0), 0u) << cut;
  EXPECT_GT(cut.size(), std::string(kDamaged).size()) << "LibRaw's description follows";

  // A missing file must fail with a system_error; any other exception type escapes and fails the
  // test.
  try {
    CancelToken token;
    load_raw(dir / "missing.dng", token);
    ADD_FAILURE() << "developed";
  } catch (const std::system_error&) {
  }
}

TEST(RawDevelopment, ASensorDeclaredAbove500MegapixelsIsRefusedBeforeUnpacking) {
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  Bytes bytes = read_bytes(dir / "sample.dng");
  for (const std::uint16_t tag : {std::uint16_t{256}, std::uint16_t{257}}) {
    const auto entry = find_entry(bytes, tag);
    ASSERT_TRUE(entry.has_value()) << tag;
    // Width and height may be stored as 16-bit or 32-bit values; 30000 fits either, written low
    // byte first.
    if (entry->type == 3) {
      bytes[entry->value_at] = 30000 & 255;
      bytes[entry->value_at + 1] = 30000 >> 8;
    } else {
      put32(bytes, entry->value_at, 30000);
    }
  }
  write_bytes(dir / "huge.dng", bytes);
  // 30000 × 30000 is 900 million pixels, which is over the 500 megapixel limit named in the text.
  EXPECT_EQ(error_of(dir / "huge.dng"),
            "This photo declares 30000 \u00d7 30000 pixels, more than the 500 megapixels this version can open.");
}

TEST(RawDevelopment, CancellationIsNoticedAtTheCheckPoints) {
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  // Set before the call: nothing is opened (the file need not exist) and nothing is reported.
  CancelToken before;
  before.set();
  int reports = 0;
  EXPECT_THROW(load_raw(dir / "missing.dng", before, [&](double, const std::string&) { ++reports; }), Cancelled);
  EXPECT_EQ(reports, 0);

  // Set while reading: the development never starts.
  for (const double at : {0.0, 0.25}) {
    CancelToken token;
    std::vector<double> seen;
    EXPECT_THROW(load_raw(dir / "sample.dng", token,
                          [&](double f, const std::string&) {
                            seen.push_back(f);
                            if (f == at) token.set();
                          }),
                 Cancelled);
    EXPECT_EQ(seen.back(), at);
  }
}

// Puts the identification's test settings in place for one test, and back.
struct IdentificationForTest {
  // Both settings apply until the object is destroyed; each test scopes one so that the next
  // starts from the defaults.
  IdentificationForTest(std::optional<std::chrono::milliseconds> limit, std::optional<fs::path> program) {
    set_raw_identification_for_testing(limit, std::move(program));
  }
  // Passing nullopt for both restores the defaults, even when a check inside the scope failed.
  ~IdentificationForTest() { set_raw_identification_for_testing(std::nullopt, std::nullopt); }
};

// A shell script standing in for the checking program.
// A stand-in for the checking program, in a folder of its own under `dir`.
fs::path checking_stand_in(const fs::path& dir, const std::string& name,
                           const std::vector<testing::StandInAction>& actions) {
  return testing::stand_in(dir / name, "fathomly-raw-check", actions);
}

TEST(RawDevelopment, TheIdentificationTimeLimitGrowsWithTheFile) {
  using std::chrono::seconds;
  // The cases fit 30 seconds plus one second per whole 8 MiB. So 8 MiB less one byte still gets 30
  // s, 8 MiB gets 31 s, and 100 MiB, which is 12 whole steps, gets 42 s.
  const struct {
    std::uintmax_t size;
    std::chrono::milliseconds limit;
  } cases[] = {
      {0, seconds(30)},
      {(std::uintmax_t{8} << 20) - 1, seconds(30)},
      {std::uintmax_t{8} << 20, seconds(31)},
      {std::uintmax_t{100} << 20, seconds(42)},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_identification_time_limit(c.size), c.limit) << c.size;
}

TEST(RawDevelopment, AnIdentificationThatHangsIsKilledAtItsLimitAndTheFileRefused) {
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  // This program sleeps 60 seconds, far past every limit set below.
  const fs::path hang = checking_stand_in(dir.path(), "hang", {{"sleep", "60"}});
  {
    const IdentificationForTest hanging(std::chrono::milliseconds(300), hang);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(dir / "sample.dng"),
              "This RAW photo could not be identified within 1 second; it may be damaged or unsupported.");
    // Finishing well under the 60 seconds of sleep shows the process was ended rather than waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  {
    // A cancel still ends the wait long before the limit.
    const IdentificationForTest hanging(std::chrono::seconds(120), hang);
    CancelToken token;
    // The token is set from another thread 200 ms in, while load_raw waits on the identification.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      token.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(load_raw(dir / "sample.dng", token), Cancelled);
    // The thread is joined before the timing check so it never outlives the token it sets.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // An identification within its limit develops as before.
  const IdentificationForTest quick(std::chrono::seconds(120), std::nullopt);
  EXPECT_EQ(error_of(dir / "sample.dng"), "(developed)");
}

TEST(RawDevelopment, TheCheckingProgramsEndDecidesWhetherTheFileIsParsedHere) {
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  // For these cases the damaged text carries this exact description after the prefix.
  const std::string damaged = std::string(kDamaged) + "Corrupted data or unexpected EOF";
  const struct {
    const char* what;
    testing::StandInAction action;
    std::string outcome;
  } cases[] = {
      {"it came back", {"exit", "0"}, "(developed)"},
      {"it crashed", {"crash"}, damaged},
      {"it failed", {"exit", "1"}, damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own program with one action, and the defaults are restored when the
    // iteration ends.
    const IdentificationForTest standing_in(std::nullopt, checking_stand_in(dir.path(), "check", {c.action}));
    EXPECT_EQ(error_of(dir / "sample.dng"), c.outcome);
  }
  const IdentificationForTest missing(std::nullopt, dir / "no-such-program");
  // A program path that does not exist gives a text starting with "Could not start", rather than
  // developing or giving the damaged text.
  EXPECT_EQ(error_of(dir / "sample.dng").rfind("Could not start", 0), 0u);
}

TEST(RawDevelopment, IdentificationIsNotHeldUpByLocksThatOtherThreadsHold) {
  // The decoder converts a DNG's DateTime with mktime, which takes the C
  // library's time-zone lock. Another thread converting times holds that lock
  // most of the time; a checking process copied from this one (fork) would
  // inherit it locked and wait for it until the time limit refused the file.
  TempDir dir;
  create_sample_dng(dir / "sample.dng");
  Bytes bytes = read_bytes(dir / "sample.dng");
  const auto unique_model = find_entry(bytes, 50708);  // 26 bytes of text, room for a date
  ASSERT_TRUE(unique_model.has_value());
  // value_at is 8 bytes into the 12-byte entry, so subtracting 8 gives the entry's start, where
  // its tag number is rewritten.
  const std::size_t entry = unique_model->value_at - 8;
  const std::string date = "2026:12:17 09:30:00";
  // Retagging the entry as 306 keeps its text type and its data offset. The count becomes 20, the
  // date's 19 characters plus the terminating zero, which fits in the 26 bytes already set aside.
  bytes[entry] = 306 & 255;
  bytes[entry + 1] = 306 >> 8;
  put32(bytes, entry + 4, static_cast<std::uint32_t>(date.size() + 1));
  // The text is longer than 4 bytes, so the value field holds its offset rather than the text.
  const std::uint32_t text_at = u32(bytes, unique_model->value_at);
  std::copy(date.begin(), date.end(), bytes.begin() + text_at);
  bytes[text_at + date.size()] = 0;
  write_bytes(dir / "dated.dng", bytes);

  // A 10 second limit turns a hang on the lock into a refusal, which the comparison below would
  // catch.
  const IdentificationForTest limited(std::chrono::seconds(10), std::nullopt);
  std::atomic<bool> stop{false};
  std::thread converting([&] {
    while (!stop) {
      const std::time_t now = std::time(nullptr);
      platform::local_time(now);
    }
  });
  // Six runs give the lock many chances to be held at the moment the checking process starts.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(error_of(dir / "dated.dng"), "(developed)") << i;
  // stop is atomic so the converting thread sees it and ends before the join.
  stop = true;
  converting.join();
}

// ---------------------------------------------------------------- preview frame

TEST(RawPreviewFrame, EightBitValuesAreRoundedSixteenBitOnes) {
  Image16 rgb(160, 120, 3);
  // Each expected byte is the value divided by 257 and rounded to nearest. For example, 128 / 257
  // ≈ 0.498 gives 0, 129 / 257 ≈ 0.502 gives 1, 385 gives 1, 386 gives 2, and 30000 / 257 ≈ 116.7
  // gives 117.
  const std::uint16_t values[] = {65535, 128, 129, 257, 385, 386, 0, 30000};
  const std::uint8_t expected[] = {255, 0, 1, 1, 1, 2, 0, 117};
  // 160 × 120 × 3 = 57600 samples is a multiple of 8, so the pattern lines up the same way in
  // input and output, which holds because this size is not reduced.
  for (std::size_t i = 0; i < rgb.data.size(); ++i) rgb.data[i] = values[i % 8];
  const Image8 frame = raw_thumbnail(rgb);
  ASSERT_EQ(frame.width, 160);
  ASSERT_EQ(frame.height, 120);
  for (std::size_t i = 0; i < frame.data.size(); ++i) ASSERT_EQ(frame.data[i], expected[i % 8]) << i;
}

TEST(RawPreviewFrame, LargeImagesAreReducedPerChannel) {
  Image16 rgb(1600, 1200, 3);
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x) {
      rgb.at(y, x, 0) = 65535;
      rgb.at(y, x, 1) = static_cast<std::uint16_t>((x % 2) * 514);  // alternating 0 and 2 in 8 bits: averages to 1
      rgb.at(y, x, 2) = 30000;
    }
  const Image8 frame = raw_thumbnail(rgb);
  // 1600 × 1200 comes out as 720 × 540, the same 4:3 shape at 0.45 of the size.
  ASSERT_EQ(frame.width, 720);
  ASSERT_EQ(frame.height, 540);
  for (int y = 3; y < frame.height - 3; ++y)
    for (int x = 3; x < frame.width - 3; ++x) {
      ASSERT_EQ(frame.at(y, x, 0), 255);
      ASSERT_EQ(frame.at(y, x, 1), 1);
      ASSERT_EQ(frame.at(y, x, 2), 117);
    }
  // A one-channel image is refused with ValueError.
  EXPECT_THROW(raw_thumbnail(Image16(4, 4, 1)), ValueError);
}

}  // namespace
}  // namespace fathomly
