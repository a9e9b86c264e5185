// Files that are not what their names promise: FIFOs, sockets, sparse files of
// gigabytes and damaged photos, alone and together in one folder.
#include "tests/media/non_regular_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/engine.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/sample_media.h"
#include "media/video.h"
#include "platform/tests/processes.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using namespace fixtures::special;
using testing::TempDir;

// The peak resident size of this process so far, in bytes.
std::uint64_t peak_memory() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

std::string failure_of(const std::function<void()>& load) {
  try {
    load();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

constexpr std::uint64_t kThreeGigabytes = std::uint64_t{3} << 30;

// A JPEG whose frame header declares `width` x `height`, behind a large APP1
// segment, as a camera writes its metadata before the frame.
Bytes jpeg_head_declaring(int width, int height) {
  Bytes jpeg = fixtures::jpeg_bytes(fixtures::smooth(16, 16));
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  Bytes app1 = {0xFF, 0xE1, 0xFF, 0xF0};
  app1.resize(app1.size() + 0xFFF0 - 2, 0x20);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// ---------------------------------------------------------------- loaders

TEST(SpecialFiles, FifosAndSocketsNamedLikeMediaAreRefusedAtOnce) {
  TempDir dir;
  const std::vector<std::string> names = {"fifo.jpg", "fifo.png", "fifo.tif", "fifo.dng", "fifo.mp4", "socket.jpg"};
  for (const auto& name : names) {
    if (name.rfind("socket", 0) == 0)
      make_socket(dir / name);
    else
      make_fifo(dir / name);
  }
  struct Loader {
    const char* what;
    std::function<void(const fs::path&)> load;
  };
  const std::vector<Loader> loaders = {
      {"photo", [](const fs::path& p) { load_photo(p); }},
      {"preview", [](const fs::path& p) { load_photo_for_preview(p); }},
      {"RAW", [](const fs::path& p) { load_raw(p, CancelToken()); }},
      {"video", [](const fs::path& p) { inspect_video(p); }},
  };
  for (const auto& name : names)
    for (const auto& loader : loaders) {
      SCOPED_TRACE(name + " as " + loader.what);
      // Before, the open waited for a writer that never came.
      try {
        loader.load(dir / name);
        ADD_FAILURE() << "loaded";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), name + " is not a regular file.");
      }
    }
  // A folder named like a photo stays the system's error.
  fs::create_directory(dir / "folder.jpg");
  EXPECT_THROW(load_photo(dir / "folder.jpg"), std::system_error);
}

TEST(SpecialFiles, ThreeGigabyteSparsePhotosAreJudgedByTheirHeaderWithoutReadingTheirBody) {
  TempDir dir;
  Bytes png_head = fixtures::png_rgb(fixtures::smooth(4, 4));
  png_head.resize(33);  // the signature and IHDR, declaring 30000 x 30000
  for (int at : {16, 20}) {
    png_head[at] = 0;
    png_head[at + 1] = 0;
    png_head[at + 2] = 0x75;
    png_head[at + 3] = 0x30;
  }
  const std::uint32_t ihdr_crc = static_cast<std::uint32_t>(crc32(0, png_head.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png_head[29 + i] = static_cast<std::uint8_t>(ihdr_crc >> (24 - 8 * i));
  const Bytes tiff_head = [] {
    // Little-endian, IFD0 at 8: a 40000 x 40000 RGB image in one strip at 256.
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
      const Bytes e = {static_cast<std::uint8_t>(tag),
                       static_cast<std::uint8_t>(tag >> 8),
                       static_cast<std::uint8_t>(type),
                       0,
                       1,
                       0,
                       0,
                       0,
                       static_cast<std::uint8_t>(value),
                       static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 24)};
      t.insert(t.end(), e.begin(), e.end());
    };
    entry(256, 4, 40000);       // ImageWidth
    entry(257, 4, 40000);       // ImageLength
    entry(258, 3, 8);           // BitsPerSample
    entry(262, 3, 1);           // PhotometricInterpretation: gray
    entry(273, 4, 256);         // StripOffsets
    entry(277, 3, 1);           // SamplesPerPixel
    entry(278, 4, 40000);       // RowsPerStrip
    entry(279, 4, 1600000000);  // StripByteCounts
    t.insert(t.end(), {0, 0, 0, 0});
    return t;
  }();
  struct Case {
    std::string name;
    Bytes head;
    std::string expected;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"zeros.jpg", {}, "This file is not a photo"},
      {"huge.jpg", jpeg_head_declaring(40000, 40000), "This photo declares 40000 \u00d7 40000 pixels"},
      {"huge.png", png_head, "This photo declares 30000 \u00d7 30000 pixels"},
      {"huge.tif", tiff_head, "This photo declares 40000 \u00d7 40000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_sparse(dir / c.name, c.head, kThreeGigabytes);
    const std::uint64_t before = peak_memory();
    for (const bool preview : {false, true}) {
      const std::string error =
          failure_of([&] { preview ? (void)load_photo_for_preview(dir / c.name) : (void)load_photo(dir / c.name); });
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
    // Reading the file would have taken three gigabytes.
    EXPECT_LT(peak_memory() - before, std::uint64_t{64} << 20);
  }
}

TEST(SpecialFiles, ThreeGigabyteSparseRawPhotosAreJudgedWithoutReadingTheirBody) {
  TempDir dir;
  // The sample DNG, whole, followed by a hole: its directory and image are
  // read, the rest never is.
  create_sample_dng(dir / "sample.dng");
  const Bytes dng_head = fixtures::read_bytes(dir / "sample.dng");
  struct Case {
    std::string name;
    Bytes head;
    std::string expected;  // the start of the message, or "" when it develops
  };
  const std::vector<Case> cases = {
      {"zeros.dng", {}, "This RAW camera model or compression mode is not supported"},
      {"camera.dng", dng_head, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_sparse(dir / c.name, c.head, kThreeGigabytes);
    const std::uint64_t before = peak_memory();
    std::string error;
    try {
      const Image16 image = load_raw(dir / c.name, CancelToken());
      EXPECT_GT(image.width, 0);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (c.expected.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    // Reading the file would have taken three gigabytes.
    EXPECT_LT(peak_memory() - before, std::uint64_t{64} << 20);
  }
}

// ---------------------------------------------------------------- the folder check

// A folder holding a FIFO, a 3 GB sparse JPEG, a JPEG damaged in its scan data,
// a PNG with a profile that does not fit, and one good photo.
class TroubledFolder : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder() const { return dir / "dive"; }
  std::vector<fs::path> files;

  void SetUp() override {
    fs::create_directory(folder());
    make_fifo(folder() / "a-fifo.jpg");
    make_sparse(folder() / "b-sparse.jpg", {}, kThreeGigabytes);
    fixtures::write_bytes(folder() / "c-damaged.jpg", jpeg_damaged_in_the_middle());
    fixtures::write_bytes(folder() / "d-gray-profile.png", png_with_gray_profile());
    fixtures::write_bytes(folder() / "e-good.png", fixtures::png_rgb(testing::varied_pixels(40, 30, 3)));
    for (const char* name : {"a-fifo.jpg", "b-sparse.jpg", "c-damaged.jpg", "d-gray-profile.png", "e-good.png"})
      files.push_back(folder() / name);
  }

  // Status and message of each file, by name.
  static std::map<std::string, std::pair<FileStatus, std::string>> outcomes(const BatchReport& report) {
    std::map<std::string, std::pair<FileStatus, std::string>> out;
    for (const auto& f : report.files) out[f.source.filename().string()] = {f.status, f.error};
    return out;
  }
};

TEST_F(TroubledFolder, ConvertsWithEachFilesOwnStatus) {
  Engine engine;
  const BatchReport report = engine.convert(files, folder(), Adjustments{}, CancelToken());
  EXPECT_EQ(report.status, BatchStatus::Completed);
  const auto got = outcomes(report);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got.at("a-fifo.jpg"), std::pair(FileStatus::Error, std::string("a-fifo.jpg is not a regular file.")));
  EXPECT_EQ(got.at("b-sparse.jpg").first, FileStatus::Error);
  EXPECT_EQ(got.at("b-sparse.jpg").second.rfind("This file is not a photo", 0), 0u);
  EXPECT_EQ(got.at("c-damaged.jpg").first, FileStatus::Done);
  EXPECT_EQ(got.at("d-gray-profile.png").first, FileStatus::Error);
  EXPECT_EQ(got.at("d-gray-profile.png").second.rfind("Cannot interpret this photo's color profile: ", 0), 0u);
  EXPECT_EQ(got.at("e-good.png").first, FileStatus::Done);
  EXPECT_TRUE(fs::is_regular_file(report.output / "c-damaged.jpg.corrected.jpg"));
  EXPECT_TRUE(fs::is_regular_file(report.output / "e-good.png.corrected.png"));
}

TEST_F(TroubledFolder, TheBatchGoesPastTheFifoAndCancelsAfterIt) {
  Engine engine;
  CancelToken cancel;
  // Cancelled once the FIFO, the first file, has its outcome.
  const BatchReport report = engine.convert(files, folder(), Adjustments{}, cancel, [&](const BatchEvent& e) {
    if (e.index == 0 && e.status != FileStatus::Working) cancel.set();
  });
  EXPECT_EQ(report.status, BatchStatus::Cancelled);
  ASSERT_GE(report.files.size(), 1u);
  EXPECT_LE(report.files.size(), 2u);
  EXPECT_EQ(report.files[0].status, FileStatus::Error);
}

TEST_F(TroubledFolder, TheCommandLineConvertsItWithTheSameStatuses) {
  std::string output;
  const int code = testing::run_program(
      {(testing::build_dir() / "cli" / platform::testing::program_file_name("fathomly-cli")).string(), "convert",
       folder().string()},
      &output);
  EXPECT_EQ(code, 1) << output;  // some files failed
  const std::string report = testing::read_file(fs::directory_iterator(folder() / "Corrected")->path() / "report.json");
  for (const char* expected :
       {"a-fifo.jpg is not a regular file.", "This file is not a photo",
        "Cannot interpret this photo's color profile: ", "c-damaged.jpg.corrected.jpg", "e-good.png.corrected.png"})
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
}

}  // namespace
}  // namespace fathomly
