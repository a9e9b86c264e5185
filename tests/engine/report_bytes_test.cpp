// report.json is a record other programs read: its bytes must not drift. These
// tests pin the whole text for small batches, with only the source folder, the
// output folder's stamp and the times masked.
#include <gtest/gtest.h>

#include <regex>

#include "branding/branding.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "media/png_writer.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;

// The report of a batch that was cancelled while its fifth file was being
// assessed: a done file, a failed assessment, a file with warnings in a
// subfolder, a name that needs escapes, the cancelled file; clamped adjustments.
const std::string LAST_WRITE = R"json({
  "app_name": "Fathomly",
  "app_version": ")json" + std::string(APP_VERSION) +
                               R"json(",
  "started": "<time>",
  "strength": 1.25,
  "color_recovery": 1.0,
  "color_recovery_method": "bounded-cross-channel-v1",
  "green_cast_method": "regional-green-cyan-v1",
  "contrast": -1.0,
  "source": "<source>",
  "output": "<source>/Corrected/<stamp>",
  "status": "cancelled",
  "files": [
    {
      "source": "<source>/reef.png",
      "status": "done",
      "profile": {
        "gains": [
          1.0,
          1.0,
          1.0
        ],
        "gamma": 1.0,
        "black": 0.025,
        "white": 0.94,
        "confidence": "Good",
        "cast": "Mild / neutral",
        "variation": 0.0,
        "warning": "",
        "recovery_capacity": 0.0,
        "green_cast": 0.0
      },
      "output": "<source>/Corrected/<stamp>/reef.png.corrected.png"
    },
    {
      "source": "<source>/broken.jpg",
      "status": "error",
      "error": "This file is not a photo in a format this version reads (JPEG, PNG, TIFF, WebP or HEIF)."
    },
    {
      "source": "<source>/dive 2/flat.png",
      "status": "done",
      "profile": {
        "gains": [
          1.075,
          1.0,
          1.0666666610373392
        ],
        "gamma": 0.9771483987569809,
        "black": 0.025,
        "white": 0.94,
        "confidence": "Limited",
        "cast": "Green",
        "variation": 0.0,
        "warning": "Very little red detail remains; correction is intentionally limited. Few distinct colors detected; check the preview before exporting.",
        "recovery_capacity": 0.0,
        "green_cast": 0.4074073632558184
      },
      "output": "<source>/Corrected/<stamp>/dive 2/flat.png.corrected.png"
    },
    {
      "source": "<source>/caf\u00e9 \"night\".png",
      "status": "done",
      "profile": {
        "gains": [
          1.0096794740732034,
          1.0071538831517093,
          1.0
        ],
        "gamma": 1.0,
        "black": 0.025,
        "white": 0.94,
        "confidence": "Good",
        "cast": "Mild / neutral",
        "variation": 0.0,
        "warning": "",
        "recovery_capacity": 0.1339727307259378,
        "green_cast": 0.0
      },
      "output": "<source>/Corrected/<stamp>/caf\u00e9 \"night\".png.corrected.png"
    },
    {
      "source": "<source>/last.png",
      "status": "cancelled"
    }
  ],
  "finished": "<time>"
})json";

class ReportBytes : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Engine engine;
  CancelToken cancel;

  fs::path source() const { return dir / "dives"; }

  void SetUp() override {
    fs::create_directories(source() / "dive 2");
    write_png(source() / "reef.png", testing::varied_pixels(48, 36, 2));
    write_png(source() / "dive 2" / "flat.png", testing::flat_pixels(40, 30));
    write_png(source() / "caf\u00e9 \"night\".png", testing::varied_pixels(30, 20, 5));
    write_png(source() / "last.png", testing::varied_pixels(30, 20, 6));
    write_png(source() / "never.png", testing::varied_pixels(30, 20, 7));
    testing::write_file(source() / "broken.jpg", "not a jpeg at all");
  }

  fs::path only_output_folder() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(source() / "Corrected")) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  // The report's text with the source folder, the stamp and the times replaced by <source>, <stamp> and <time>.
  std::string masked(const std::string& text, const fs::path& output) const {
    std::string out = text;
    const auto replace_all = [&out](const std::string& from, const std::string& to) {
      for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    };
    replace_all(output.filename().string(), "<stamp>");
    replace_all(source().string(), "<source>");
    return std::regex_replace(out, std::regex(R"re("(started|finished)": "[0-9T:.-]+")re"), "\"$1\": \"<time>\"");
  }

  // `text` with the platform's line end in place of each LF.
  static std::string with_line_ends(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n')
        out += Json::platform_line_end();
      else
        out += c;
    }
    return out;
  }
};

// The first write holds the members up to "output" of the last one, the
// status "running" and no files.
std::string first_write_of(const std::string& last_write) {
  const std::string before_status = last_write.substr(0, last_write.find("  \"status\": "));
  return before_status + "  \"status\": \"running\",\n  \"files\": []\n}";
}

TEST_F(ReportBytes, ABatchWritesExactlyTheseBytesFirstAndLast) {
  const std::vector<fs::path> files = {source() / "reef.png",
                                       source() / "broken.jpg",
                                       source() / "dive 2" / "flat.png",
                                       source() / "caf\u00e9 \"night\".png",
                                       source() / "last.png",
                                       source() / "never.png"};
  std::string first_write;
  const auto watch = [&](const BatchEvent& e) {
    if (first_write.empty()) first_write = testing::read_file(e.output / "report.json");
    if (e.index == 4) cancel.set();
  };
  const BatchReport report = engine.convert(files, source(), Adjustments{1.25, 1.7, -3.0}, cancel, watch);
  EXPECT_EQ(report.status, BatchStatus::Cancelled);
  const fs::path output = only_output_folder();
  EXPECT_EQ(report.output, output);
  EXPECT_EQ(masked(first_write, output), with_line_ends(first_write_of(LAST_WRITE)));
  EXPECT_EQ(masked(testing::read_file(output / "report.json"), output), with_line_ends(LAST_WRITE));
}

}  // namespace
}  // namespace fathomly
