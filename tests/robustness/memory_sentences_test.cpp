// A photo that cannot get the memory it needs fails with a sentence saying
// how much it needs, in the loader and in a batch's report, never with the
// bare text of std::bad_alloc.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "base/errors.h"
#include "engine/engine.h"
#include "media/photo.h"
#include "platform/tests/processes.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testing::TempDir;

void put_chunk(Bytes& png, const char* type, const Bytes& data) {
  Bytes chunk(4);
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * i));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  png.insert(png.end(), chunk.begin(), chunk.end());
}

// A black 16-bit RGB PNG of side x side pixels, its rows deflated as a stream
// (the file is a few hundred kilobytes; its pixels hundreds of megabytes).
Bytes black_png16(int side) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr(13, 0);
  for (int i = 0; i < 4; ++i) ihdr[i] = ihdr[4 + i] = static_cast<std::uint8_t>(side >> (24 - 8 * i));
  ihdr[8] = 16;  // bit depth
  ihdr[9] = 2;   // RGB
  put_chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 1);
  const Bytes row(static_cast<std::size_t>(side) * 6 + 1, 0);
  Bytes packed(1 << 20);
  Bytes idat;
  for (int y = 0; y <= side; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    int status = Z_OK;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      status = deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), packed.data(), packed.data() + (packed.size() - z.avail_out));
    } while (z.avail_out == 0 || (y == side && status != Z_STREAM_END));
  }
  deflateEnd(&z);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

using platform::testing::AddressSpaceLimit;
constexpr const char* kNoLimit = "this system has no limit of one process's address space to play a full memory";

TEST(MemorySentences, APhotoThatCannotGetItsMemoryFailsWithASentenceSayingWhatItNeeds) {
  TempDir dir;
  // 216 MB of samples; 1.6 times that is what a load may take.
  fs::create_directory(dir / "dives");
  fixtures::write_bytes(dir / "dives" / "big.png", black_png16(6000));
  const std::string sentence = "Not enough memory to open this photo: it needs about 330 MB.";
  {
    AddressSpaceLimit limit(std::uint64_t{150} << 20);
    if (!limit.active()) GTEST_SKIP() << kNoLimit;
    try {
      load_photo(dir / "dives" / "big.png");
      FAIL() << "loaded";
    } catch (const MemoryError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
  Engine engine;
  CancelToken cancel;
  BatchReport report;
  {
    AddressSpaceLimit limit(std::uint64_t{150} << 20);
    report = engine.convert({dir / "dives" / "big.png"}, dir / "dives", Adjustments{1.0}, cancel);
  }
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].status, FileStatus::Error);
  EXPECT_EQ(report.files[0].error, sentence);
}

}  // namespace
}  // namespace fathomly
