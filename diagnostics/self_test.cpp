/*
 * Runs the installation check end to end in a fresh folder under the root. It writes a sample
 * photo, a clip made from it and a sample RAW photo, converts all three with the engine, checks
 * the report and the outputs, then hands over to the window check. Whatever happens after the
 * folder exists, a JSON verdict is written to root/self-test.json. On failure it names the step
 * that was running and keeps the folder path, so the artifacts can be inspected.
 */
#include "diagnostics/self_test.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/cancel.h"
#include "diagnostics/output_checks.h"
#include "engine/engine.h"
#include "engine/json.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "media/sample_media.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// A failed step or check: `what` names it, the message says why.
struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void require(bool condition, const std::string& what) {
  if (!condition) throw CheckFailed(what);
}

// The name comes from two random_device values in hex. create_directory returns false when the
// name already exists, so it tries again, up to 1000 times.
fs::path make_working_folder(const fs::path& root) {
  std::random_device rd;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ostringstream name;
    name << "installation-check-" << std::hex << rd() << rd();
    const fs::path candidate = root / name.str();
    if (fs::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("Could not create a unique working folder in " + platform::to_utf8(root) + ".");
}

void convert_samples(const fs::path& work) {
  Engine engine;
  CancelToken never;
  // The checks below index the report entries in this order: 0 is the photo, 1 the clip, 2 the RAW
  // photo.
  const std::vector<fs::path> files = {work / "sample.png", work / "sample.mp4", work / "sample.dng"};
  const BatchReport report = engine.convert(files, work, Adjustments{1.0, 0.7, 0.35}, never, [](const BatchEvent&) {});

  require(report.adjustments.recovery == 0.7, "The report's color recovery is not 0.7.");
  require(report.adjustments.contrast == 0.35, "The report's contrast is not 0.35.");
  const auto& entries = report.files;
  // A missing entry or any entry that is not Done fails, and the whole report is put into the
  // message as JSON.
  if (entries.size() != files.size() || count_files(report, FileStatus::Done) != files.size())
    throw CheckFailed("Not every sample file was converted:\n" + report_json(report).dump());
  // Only the photo and the clip must show a green cast above 0.7; the RAW photo is checked by its
  // TIFF export instead.
  for (int i = 0; i < 2; ++i) {
    const double green = entries[i].profile->green_cast;
    require(green > 0.7, "The green cast of " + platform::to_utf8(entries[i].source) + " is " + std::to_string(green) +
                             ", not above 0.7.");
  }
  check_tiff_export(*entries[2].output);
  // The expected 6 frames are the 0.5 s at 12 fps of make_sample_video.
  check_video_export(*entries[1].output, 6);
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is tested after close, so a failed final write also counts as a failure.
  out.close();
  if (!out) throw std::runtime_error("Could not write " + platform::to_utf8(path) + ".");
}

}  // namespace

// The names reported as passed in the verdict; the list itself runs nothing.
const std::vector<std::string> SELF_TEST_CHECKS = {"Qt window",
                                                   "app name",
                                                   "app icon",
                                                   "header logo",
                                                   "export checkboxes",
                                                   "checkmark asset",
                                                   "preview cursor cleanup",
                                                   "compact preview",
                                                   "color recovery preview and export",
                                                   "contrast preview and export",
                                                   "photo conversion",
                                                   "RAW decoding",
                                                   "16-bit TIFF export with ICC",
                                                   "video encoding",
                                                   "audio",
                                                   "frame count"};

int run_self_test(const fs::path& root, const WindowCheck& check_window) {
  fs::path work;
  // If the root or the working folder cannot be made, it returns 1 without writing a verdict.
  try {
    fs::create_directories(root);
    work = fs::absolute(make_working_folder(root));
  } catch (const std::exception& e) {
    std::cerr << "The installation check could not start: " << e.what() << "\n";
    return 1;
  }

  Json verdict = Json::object();
  bool passed = false;
  // `step` is set before each stage, so a failure's message says which stage was running.
  std::string step = "preparing the sample files";
  try {
    step = "writing the sample photo";
    create_sample_photo(work / "sample.png");
    step = "making the sample video";
    make_sample_video(work / "sample.png", work / "sample.mp4");
    step = "writing the sample RAW photo";
    create_sample_dng(work / "sample.dng");
    step = "converting the sample files";
    convert_samples(work);
    step = "checking the window";
    check_window(root, work);
    verdict["status"] = "passed";
    Json checks = Json::array();
    for (const auto& c : SELF_TEST_CHECKS) checks.push_back(c);
    verdict["checks"] = checks;
    verdict["artifacts"] = platform::to_utf8(work);
    verdict["ffmpeg"] = ffmpeg_executable();
    passed = true;
  } catch (const std::exception& e) {
    // Includes Cancelled, which nothing here sets but which would still be a failure.
    verdict = Json::object();
    verdict["status"] = "failed";
    verdict["error"] = "The installation check failed while " + step + ".\n" + e.what();
    verdict["artifacts"] = platform::to_utf8(work);
  }

  // A verdict that cannot be written returns 1 even when every check passed.
  try {
    write_text(root / "self-test.json", verdict.dump());
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return passed ? 0 : 1;
}

}  // namespace fathomly
