// End-to-end runs of the fathomly-cli program on generated media.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "branding/branding.h"
#include "engine/json.h"
#include "engine/words.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "media/scan.h"
#include "platform/process.h"
#include "platform/tests/processes.h"
#include "platform/utf8_path.h"
#include "tests/support/reports.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;
using testing::has_work_entry;
using testing::TempDir;

// The program sits in the build directory's cli folder, under the file name that
// platform::testing::program_file_name gives "fathomly-cli" on this system.
fs::path cli_program() { return testing::build_dir() / "cli" / platform::testing::program_file_name("fathomly-cli"); }

// A running fathomly-cli with its standard output and error read separately:
// its output through a pipe, its error through a file read as it grows.
class CliRun {
 public:
  // The child starts inside the constructor, so every CliRun is already running once built. Its
  // argv[0] is the program's path, followed by `args` unchanged.
  CliRun(const std::vector<std::string>& args, const std::string& path_prefix = {}) {
    platform::ChildProcess::Setup setup;
    setup.argv = {platform::to_utf8(cli_program())};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.pipe_stdout = true;
    // Standard error goes to a file in this run's own temporary folder. Runs started side by side
    // therefore never share an error file.
    setup.stderr_file = logs_ / "stderr";
    std::optional<testing::SearchPath> path;
    // The SearchPath must exist before the ChildProcess is made so that the child inherits it. It
    // ends with the constructor, after the child has started.
    if (!path_prefix.empty()) path.emplace(path_prefix);  // inherited by the program
    child_ = std::make_unique<platform::ChildProcess>(setup);
    // From here on, only stdout_ reads the child's standard output; pump drains it.
    stdout_ = child_->take_stdout();
  }

  // Reads until standard error contains `text`; false after the time limit or at the end.
  bool wait_for_stderr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The deadline covers the whole wait. Each pump blocks for at most 0.1 s, so the time limit is
    // checked at least that often.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stderr_text.find(text) == std::string::npos) {
      // On timeout or end of output, the search runs once more, because the last pump may have
      // just read the wanted text.
      if (std::chrono::steady_clock::now() > deadline || !pump()) return stderr_text.find(text) != std::string::npos;
    }
    return true;
  }

  // Ctrl-C; false where one process cannot be sent it (Windows).
  bool interrupt() { return platform::testing::interrupt_process(child_->pid()); }
  // Ends the program at once, giving it no chance to clean up (SIGKILL).
  void terminate() { platform::testing::terminate_process(child_->pid()); }
  // Used by interrupt_twice to ask whether a sent Ctrl-C is still pending.
  long pid() const { return child_->pid(); }

  // The exit code, or 128 + the signal that ended the program.
  int wait() {
    // Standard output is drained to its end before waiting. A child that fills the pipe would
    // otherwise block on writing while the test blocks on its exit.
    while (pump()) {
    }
    // A negative code stands for the signal that ended the child. For example, -2 (SIGINT) becomes
    // 128 + 2 = 130, and -9 (SIGKILL) becomes 137.
    const int code = child_->wait();
    // The error file is read again after the exit so that the last lines written before it are
    // kept.
    read_stderr();
    return code < 0 ? 128 - code : code;
  }

  // stdout_text grows by appending. stderr_text is replaced by the whole error file on each read,
  // so it always holds everything written so far.
  std::string stdout_text, stderr_text;

 private:
  // Reads what has arrived within 0.1 s; false once standard output has ended.
  bool pump() {
    // If nothing arrives within the 0.1 s, read gives no count and the pipe is taken as still
    // open. A count of zero means end of output.
    bool open = true;
    char buffer[4096];
    if (const auto n = stdout_->read(buffer, sizeof buffer, std::chrono::milliseconds(100))) {
      stdout_text.append(buffer, *n);
      open = *n > 0;
    }
    read_stderr();
    return open;
  }
  void read_stderr() {
    std::error_code ec;
    // The error_code form keeps a missing or unreadable error file from throwing. The read simply
    // leaves stderr_text as it was.
    if (fs::exists(logs_ / "stderr", ec)) stderr_text = testing::read_file(logs_ / "stderr");
  }

  // This folder is declared before child_ and stdout_, so it is destroyed after them. The error
  // file outlives the process and the pipe.
  TempDir logs_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<platform::OutputPipe> stdout_;
};

// What one finished run left: the exit code as mapped by CliRun::wait, and both streams in full.
struct Result {
  int code;
  std::string out, err;
};

// Runs one command to completion. The test is held until the program exits.
Result run_cli(const std::vector<std::string>& args, const std::string& path_prefix = {}) {
  CliRun run(args, path_prefix);
  const int code = run.wait();
  return {code, run.stdout_text, run.stderr_text};
}

// Only lines ended by '\n' are kept. Text after the last newline is dropped, and empty text gives
// no lines. For example, "a\n\nb\n" gives "a", "" and "b", while "a\nb" gives only "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

using testing::varied_pixels;

// Help goes to standard output with exit 0. It carries each subcommand's synopsis and the exit
// status section, and leaves standard error empty.
TEST(CliUsage, HelpAndVersionAnswerOnStandardOutput) {
  const Result help = run_cli({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* text :
       {"fathomly-cli scan [--recursive] [--null] FOLDER", "fathomly-cli assess [--model NAME] FILE...",
        "fathomly-cli convert [--recursive] [--model NAME] [--strength N] [--recovery N] "
        "[--contrast N] [--output-root DIR] FOLDER [FILE...]",
        "fathomly-cli lut [--model NAME] [--strength N] [--recovery N] [--contrast N] [--size 33|65]", "Exit status"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_TRUE(help.err.empty());

  const Result version = run_cli({"--version"});
  EXPECT_EQ(version.code, 0);
  // The version line is pinned whole: program name, product name and the build's APP_VERSION, then
  // a newline.
  EXPECT_EQ(version.out, std::string("fathomly-cli (Fathomly) ") + APP_VERSION + "\n");
}

// Each case must exit with 2, print nothing on standard output, and write exactly one line on
// standard error ending in ".\n". The cases cover unknown commands, missing or extra operands,
// out-of-range, malformed or misplaced options, and named files that are not inside the folder.
TEST(CliUsage, UsageErrorsExitWithTwoAndOneSentence) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"polish", "x"},
      {"scan"},
      {"scan", "a", "b"},
      {"scan", "--strength", "50", "x"},
      {"assess"},
      {"assess", "--recursive", "x.jpg"},
      {"convert"},
      {"convert", "--strength", "151", "x"},
      {"convert", "--strength", "-1", "x"},
      {"convert", "--strength", "abc", "x"},
      {"convert", "--strength"},
      {"convert", "--recovery", "101", "x"},
      {"convert", "--contrast", "-101", "x"},
      {"convert", "--contrast=1e9", "x"},
      {"convert", "--strength", "nan", "x"},
      {"convert", "--recursive=yes", "x"},
      {"convert", "--colour", "x"},
      {"convert", "x", "--output-root"},
      {"convert", "--output-root=", "x"},
      {"assess", "--output-root", "y", "x.jpg"},
      {"convert", "--output-root", (dir / "a" / "Corrected" / "old").string(), (dir / "a").string()},
      {"convert", "--model", "strong", "x"},
      {"convert", "--model=Physical", "x"},
      {"assess", "--model", "", "x.jpg"},
      {"assess", "--model"},
      {"scan", "--model", "physical", "x"},
      {"convert", dir.path().string(), (dir / "notes.txt").string()},
      {"convert", (dir / "a").string(), (dir / "b" / "photo.jpg").string()},
      // Inside by its name only: a folder on the way is a link to elsewhere.
      {"convert", (dir / "a").string(), (dir / "a" / "to-b" / "photo.jpg").string()},
  };
  // The folders and the link are created after the case list. The list holds only path strings, so
  // the order does not matter.
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  write_jpeg(dir / "b" / "photo.jpg", varied_pixels(8, 8, 1));
  // The link a/to-b points at b. So a/to-b/photo.jpg is inside a by its name but really lives in
  // b.
  fs::create_directory_symlink(dir / "b", dir / "a" / "to-b");
  // All at once: each start of the program takes a while under the sanitizers.
  std::vector<std::unique_ptr<CliRun>> runs;
  // Every run is started before any is waited on. Each CliRun has its own error file, so the runs
  // do not clash.
  for (const auto& args : cases) runs.push_back(std::make_unique<CliRun>(args));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string shown;
    for (const auto& a : cases[i]) shown += a + " ";
    // Waiting in list order is fine: a run that ends early only waits, already finished, for its
    // turn.
    const int code = runs[i]->wait();
    const std::string& err = runs[i]->stderr_text;
    EXPECT_EQ(code, 2) << shown;
    EXPECT_TRUE(runs[i]->stdout_text.empty()) << shown;
    EXPECT_EQ(lines_of(err).size(), 1u) << shown << err;
    // The size check keeps compare from reading before the start of a short message. The last two
    // bytes must be a full stop and a newline.
    EXPECT_TRUE(err.size() > 2 && err.compare(err.size() - 2, 2, ".\n") == 0) << shown << err;
  }
  // Values at the ends of their ranges are accepted (the empty folder then fails with 1, not 2).
  const Result edge =
      run_cli({"convert", "--strength", "150", "--recovery=0", "--contrast", "-100", dir.path().string()});
  // Exit 1 rather than 2 shows that the options passed parsing and the failure came later.
  EXPECT_EQ(edge.code, 1) << edge.err;
  EXPECT_NE(edge.err.find("No supported files were found"), std::string::npos);
}

// The help text must name every model that model_words lists, and each name must read back as
// itself.
TEST(CliUsage, HelpNamesEveryModelAndABadModelNameIsAUsageErrorThatListsThem) {
  const Result help = run_cli({"--help"});
  const std::string names = model_words();
  // The loop splits "standard|physical" at '|'. It gives "standard" (start 0, end 8), then
  // "physical" (start 9, end npos, so substr takes the rest). The loop stops once end is npos.
  for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
    end = names.find('|', start);
    const std::string name = names.substr(start, end - start);
    EXPECT_NE(help.out.find("--model NAME"), std::string::npos);
    // The leading space shows the name stands as its own word in the help text.
    EXPECT_NE(help.out.find(" " + name), std::string::npos) << name;
    EXPECT_EQ(to_text(*model_from_text(name)), name);
  }
  // Pins the list itself, so adding or renaming a model changes this test.
  EXPECT_EQ(names, "standard|physical");

  const Result bad = run_cli({"convert", "--model", "Stronger", "x"});
  EXPECT_EQ(bad.code, 2);
  // The message quotes the rejected name as typed, case included, after the full list of accepted
  // names.
  EXPECT_EQ(bad.err, "The option --model takes one of standard|physical, not \"Stronger\".\n");
  const Result missing = run_cli({"assess", "--model"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "The option --model needs a model name.\n");
}

// The command's listing is compared with scan_folder over the same folder, so both read the same
// set and order. notes.txt is left out, and only the recursive scan reaches dive 2.
TEST(CliScan, ListsWhatTheWindowWouldListOnePathPerLine) {
  TempDir dir;
  fs::create_directories(dir / "dives" / "dive 2");
  write_png(dir / "dives" / "b.png", varied_pixels(8, 8, 1));
  write_jpeg(dir / "dives" / "A.jpg", varied_pixels(8, 8, 2));
  write_png(dir / "dives" / "dive 2" / "c.png", varied_pixels(8, 8, 3));
  testing::write_file(dir / "dives" / "notes.txt", "not media");

  for (bool recursive : {false, true}) {
    std::vector<std::string> args = {"scan"};
    if (recursive) args.push_back("--recursive");
    args.push_back((dir / "dives").string());
    const Result r = run_cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The token is never cancelled; the scan runs to its end.
    CancelToken cancel;
    std::vector<std::string> expected;
    for (const auto& p : scan_folder(dir / "dives", recursive, cancel)) expected.push_back(p.string());
    EXPECT_EQ(lines_of(r.out), expected);
    EXPECT_EQ(expected.size(), recursive ? 3u : 2u);
  }

  const Result missing = run_cli({"scan", (dir / "missing").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(lines_of(missing.err).size(), 1u) << missing.err;
}

TEST(CliScan, ControlCharactersInNamesAreEscapedAndNullEndsKeepNamesWhole) {
  TempDir dir;
  fs::create_directories(dir / "dives");
  // The names hold an escape sequence, a newline and a two-byte UTF-8 control character. Each of
  // these would break or recolour a terminal line if printed raw.
  const std::string colour = "red\x1b[31m.png", two_lines = "two\nlines.png", c1 = "c1\xc2\x9b.png";
  for (const std::string& name : {colour, two_lines, c1}) write_png(dir / "dives" / name, varied_pixels(8, 8, 1));
  const std::string folder = (dir / "dives").string();

  const Result lines = run_cli({"scan", folder});
  EXPECT_EQ(lines.code, 0) << lines.err;
  // In line mode each control character is shown as \x plus two uppercase hex digits. The UTF-8
  // pair shows as the one code point 9B, not as two bytes. Paths appear in byte order of their
  // names.
  EXPECT_EQ(lines_of(lines.out), (std::vector<std::string>{folder + "/c1\\x9B.png", folder + "/red\\x1B[31m.png",
                                                           folder + "/two\\x0Alines.png"}));

  const Result nulls = run_cli({"scan", "--null", folder});
  EXPECT_EQ(nulls.code, 0) << nulls.err;
  // With --null the names are written raw, in the same order, each ended by a NUL byte, with no
  // trailing newline.
  EXPECT_EQ(nulls.out, folder + "/" + c1 + '\0' + folder + "/" + colour + '\0' + folder + "/" + two_lines + '\0');

  // The progress lines of a conversion escape them too.
  const Result converted = run_cli({"convert", folder});
  EXPECT_EQ(converted.code, 0) << converted.err;
  // No raw escape byte reaches standard error, not even inside progress lines.
  EXPECT_EQ(converted.err.find('\x1b'), std::string::npos);
  // A progress line reads "File N of M · percent · file name · step", and the file name is escaped
  // as in the listing.
  EXPECT_NE(converted.err.find("File 2 of 3 \u00b7 0% \u00b7 red\\x1B[31m.png \u00b7 Assessing\n"), std::string::npos)
      << converted.err;
  // Progress lines, then the closing summary.
  const std::vector<std::string> err_lines = lines_of(converted.err);
  // The summary line counts saved, failed and cancelled files, and every line before it must be a
  // progress line.
  const auto summary = std::find(err_lines.begin(), err_lines.end(), "3 files saved, 0 failed, 0 cancelled.");
  ASSERT_NE(summary, err_lines.end()) << converted.err;
  // rfind with position 0 only matches at the start, so it tests whether the line begins with
  // "File ".
  for (auto line = err_lines.begin(); line != summary; ++line) EXPECT_EQ(line->rfind("File ", 0), 0u) << *line;
}

// The three files are a photo, a one-second video with sound, and a file named .jpg that is not a
// JPEG. The output must be one JSON array with the elements in argument order.
TEST(CliAssess, PrintsOneJsonArrayWithAnElementPerFile) {
  TempDir dir;
  write_png(dir / "reef.png", varied_pixels(40, 30, 4));
  testing::make_clip(dir / "clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=6", "-f", "lavfi", "-i",
                                        "sine=frequency=440", "-t", "1", "-c:v", "ffv1", "-c:a", "pcm_s16le"});
  testing::write_file(dir / "broken.jpg", "not a jpeg");

  const Result r =
      run_cli({"assess", (dir / "reef.png").string(), (dir / "clip.mkv").string(), (dir / "broken.jpg").string()});
  // One failed file makes the exit code 1, while the other two are still reported.
  EXPECT_EQ(r.code, 1);  // one file failed
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const Json result = Json::parse(r.out);
  // Parsing and then dumping gives back the exact output, so the command prints in Json::dump's
  // form with one trailing newline.
  EXPECT_EQ(result.dump() + "\n", r.out);  // the report's text form
  const auto& elements = result.as_array();
  ASSERT_EQ(elements.size(), 3u);

  const Json& photo = elements[0];
  EXPECT_EQ(photo.at("source").as_string(), (dir / "reef.png").string());
  EXPECT_EQ(photo.at("kind").as_string(), "Photo");
  // Ten members: gains, gamma, black, white, confidence, cast, variation, warning,
  // recovery_capacity and green_cast, as the byte-exact test below spells out.
  EXPECT_EQ(photo.at("profile").as_object().size(), 10u);
  // preview is [width, height]; for the photo that is its own 40 by 30.
  EXPECT_EQ(photo.at("preview"), Json(Json::Array{Json(40), Json(30)}));
  EXPECT_FALSE(photo.contains("video"));
  EXPECT_FALSE(photo.contains("error"));

  const Json& video = elements[1];
  EXPECT_EQ(video.at("kind").as_string(), "Video");
  EXPECT_EQ(video.at("preview"), Json(Json::Array{Json(64), Json(48)}));
  // The clip was made with -t 1, so its duration is allowed a 0.1 s margin. Width, height and rate
  // must match the lavfi source exactly.
  EXPECT_NEAR(video.at("video").at("duration").as_double(), 1.0, 0.1);
  EXPECT_EQ(video.at("video").at("width").as_int(), 64);
  EXPECT_EQ(video.at("video").at("height").as_int(), 48);
  EXPECT_EQ(video.at("video").at("fps").as_double(), 6.0);
  EXPECT_TRUE(video.at("video").at("audio").as_bool());

  const Json& broken = elements[2];
  // A file that fails still gets its kind from its name, plus an error and no profile.
  EXPECT_EQ(broken.at("kind").as_string(), "Photo");
  EXPECT_FALSE(broken.at("error").as_string().empty());
  EXPECT_FALSE(broken.contains("profile"));

  // With no failing file the same command exits 0.
  const Result good = run_cli({"assess", (dir / "reef.png").string()});
  EXPECT_EQ(good.code, 0) << good.err;
}

// The listing is read by other programs: its text is pinned whole, with only
// the folder masked. A uniform grey photo has the profile gains (1, 1, 1),
// gamma 1.0, black 0.025, white 0.94, "Limited", "Mild / neutral" and only the
// few-colors warning.
TEST(CliAssess, PrintsExactlyTheseBytes) {
  // Every sample of the 40 by 30, three-channel image is 128, which gives the flat profile named
  // above.
  TempDir dir;
  Image8 grey(40, 30, 3);
  std::fill(grey.data.begin(), grey.data.end(), std::uint8_t{128});
  write_png(dir / "grey.png", grey);
  testing::write_file(dir / "broken.jpg", "not a jpeg at all");
  testing::write_file(dir / "notes.txt", "not media");

  const Result r =
      run_cli({"assess", (dir / "grey.png").string(), (dir / "broken.jpg").string(), (dir / "notes.txt").string()});
  EXPECT_EQ(r.code, 1);
  std::string out = r.out;
  const std::string folder = dir.path().string();
  // Each occurrence of the temporary folder is replaced by "<dir>". The next search starts at the
  // replacement, which cannot contain the folder again.
  for (std::size_t at = out.find(folder); at != std::string::npos; at = out.find(folder, at))
    out.replace(at, folder.size(), "<dir>");
  // The text pins key order, two-space indentation, number forms such as 1.0, and three kinds of
  // element. A file that reads as nothing supported has no "kind" at all.
  EXPECT_EQ(out, R"json([
  {
    "source": "<dir>/grey.png",
    "kind": "Photo",
    "profile": {
      "gains": [
        1.0,
        1.0,
        1.0
      ],
      "gamma": 1.0,
      "black": 0.025,
      "white": 0.94,
      "confidence": "Limited",
      "cast": "Mild / neutral",
      "variation": 0.0,
      "warning": "Few distinct colors detected; check the preview before exporting.",
      "recovery_capacity": 0.0,
      "green_cast": 0.0
    },
    "preview": [
      40,
      30
    ]
  },
  {
    "source": "<dir>/broken.jpg",
    "kind": "Photo",
    "error": "This file is not a photo in a format this version reads (JPEG, PNG, TIFF, WebP or HEIF)."
  },
  {
    "source": "<dir>/notes.txt",
    "error": "Not a supported photo, RAW photo or video: notes.txt"
  }
]
)json");
}

// The physical model adds its own correction, confidence and warning after the
// standard profile, which stays as it is; "standard" is the listing without a model.
TEST(CliAssess, ThePhysicalModelAddsItsCorrectionWithConfidenceAndWarning) {
  TempDir dir;
  Image8 grey(40, 30, 3);
  std::fill(grey.data.begin(), grey.data.end(), std::uint8_t{128});
  write_png(dir / "grey.png", grey);
  const std::string file = (dir / "grey.png").string();

  // Runs without a model, with "standard" and with "physical", all on the same grey image.
  const Result plain = run_cli({"assess", file});
  const Result standard = run_cli({"assess", "--model", "standard", file});
  const Result physical = run_cli({"assess", "--model=physical", file});
  EXPECT_EQ(physical.code, 0) << physical.err;
  // Naming the standard model gives byte-for-byte the same output as naming none.
  EXPECT_EQ(standard.out, plain.out);
  const Json before = Json::parse(plain.out).as_array().at(0);
  const Json after = Json::parse(physical.out).as_array().at(0);
  EXPECT_FALSE(before.contains("model"));
  EXPECT_FALSE(before.contains("physical"));
  std::vector<std::string> keys;
  for (const auto& member : after.as_object()) keys.push_back(member.first);
  // Member order is checked: "model" comes after "kind", and "physical" sits between "profile" and
  // "preview".
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "kind", "model", "profile", "physical", "preview"}));
  EXPECT_EQ(after.at("model").as_string(), "physical");
  // The physical model leaves the standard profile untouched.
  EXPECT_EQ(after.at("profile"), before.at("profile"));
  // A flat grey frame: no correction, the standard model's words for it, and
  // the verdict that says why the stronger correction leaves it as it is.
  EXPECT_EQ(after.at("physical").dump(), Json(Json::Object{
                                                  {"veil", Json(Json::Array{Json(0.0), Json(0.0), Json(0.0)})},
                                                  {"gains", Json(Json::Array{Json(1.0), Json(1.0), Json(1.0)})},
                                                  {"saturation", Json(1.0)},
                                                  {"amount", Json(0.0)},
                                                  {"confidence", Json("Limited")},
                                                  {"warning", Json("Few distinct colors detected; check the "
                                                                   "preview before exporting.")},
                                                  {"verdict", Json("No water cast found for the stronger correction")},
                                              })
                                             .dump());
}

// Each test gets a dives folder holding a JPEG, a sample DNG and, in dive 2, a one-second video
// without sound.
class CliConvert : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder() const { return dir / "dives"; }
  void SetUp() override {
    fs::create_directories(folder() / "dive 2");
    write_jpeg(folder() / "IMG_0042.JPG", varied_pixels(48, 36, 1));
    create_sample_dng(folder() / "raw.dng");
    testing::make_clip(folder() / "dive 2" / "clip.mkv",
                       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=6", "-t", "1", "-c:v", "ffv1"});
  }
  // A finished conversion prints one line, the output folder, and report.json inside it holds the
  // batch's record.
  Json report_of(const std::string& out) {
    const auto lines = lines_of(out);
    EXPECT_EQ(lines.size(), 1u) << out;
    return Json::parse(testing::read_file(fs::path(lines.at(0)) / "report.json"));
  }
};

TEST_F(CliConvert, AFolderOfMixedMediaIsConvertedLikeSaveFiles) {
  // --recursive takes in the video under dive 2 as well.
  const Result r = run_cli({"convert", "--recursive", folder().string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json report = report_of(r.out);
  EXPECT_EQ(report.at("status").as_string(), "completed");
  EXPECT_EQ(report.at("strength").as_double(), 1.0);
  const fs::path output = report.at("output").as_string();
  // Each conversion makes its own folder inside dives/Corrected.
  EXPECT_EQ(output.parent_path(), folder() / "Corrected");
  const auto& files = report.at("files").as_array();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_EQ(f.at("status").as_string(), "done") << f.dump();
    EXPECT_TRUE(fs::is_regular_file(f.at("output").as_string()));
  }
  // Outputs keep the source name and add ".corrected." with the output type: jpg for a JPEG, tif
  // for a RAW and mp4 for a video. Subfolders are kept.
  EXPECT_TRUE(fs::is_regular_file(output / "IMG_0042.JPG.corrected.jpg"));
  EXPECT_TRUE(fs::is_regular_file(output / "raw.dng.corrected.tif"));
  EXPECT_TRUE(fs::is_regular_file(output / "dive 2" / "clip.mkv.corrected.mp4"));

  // Standard error is not a terminal here: plain lines, one per step.
  const auto lines = lines_of(r.err);
  // In this run the video is reported as file 1, and raw.dng is the last, file 3. The final line
  // only needs to start with the saved step.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "File 1 of 3 \u00b7 0% \u00b7 clip.mkv \u00b7 Assessing"),
            lines.end())
      << r.err;
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.rfind("File 3 of 3 \u00b7 100% \u00b7 raw.dng \u00b7 Saved", 0) == 0;
                         }),
            lines.end())
      << r.err;
  // Without a terminal no carriage return is written, so no progress line is rewritten in place.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(CliConvert, NamedFilesAndAdjustmentsInTheWindowsUnits) {
  // Option values are percent-like integers, and the report holds them divided by 100: 50 gives
  // 0.5, 30 gives 0.3, -20 gives -0.2.
  const Result r = run_cli({"convert", "--strength", "50", "--recovery=30", "--contrast", "-20", folder().string(),
                            (folder() / "IMG_0042.JPG").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json report = report_of(r.out);
  EXPECT_EQ(report.at("strength").as_double(), 0.5);
  EXPECT_EQ(report.at("color_recovery").as_double(), 0.3);
  EXPECT_EQ(report.at("contrast").as_double(), -0.2);
  // Naming a file limits the batch to that file, even though the folder holds three.
  ASSERT_EQ(report.at("files").as_array().size(), 1u);
}

TEST_F(CliConvert, OutputRootHoldsTheNewFolderWithTheSameLayout) {
  fs::create_directory(dir / "elsewhere");
  // --output-root moves where Corrected is made, but the source folder stays the named one.
  const Result r = run_cli({"convert", "--output-root", (dir / "elsewhere").string(), folder().string(),
                            (folder() / "IMG_0042.JPG").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json report = report_of(r.out);
  const fs::path output = report.at("output").as_string();
  EXPECT_EQ(output.parent_path(), dir / "elsewhere" / "Corrected");
  EXPECT_EQ(report.at("source").as_string(), folder().string());
  // The marker file is written into the new output folder, and the source folder gets no Corrected
  // of its own.
  EXPECT_TRUE(fs::is_regular_file(output / ".underwater-output"));
  EXPECT_TRUE(fs::is_regular_file(output / "IMG_0042.JPG.corrected.jpg"));
  EXPECT_FALSE(fs::exists(folder() / "Corrected"));

  // A folder that cannot hold it fails with the system's reason in a sentence.
  testing::write_file(dir / "a file", "not a folder");
  // A regular file given as the root makes creating Corrected fail.
  const Result refused = run_cli({"convert", "--output-root=" + (dir / "a file").string(), folder().string()});
  EXPECT_EQ(refused.code, 1);
  // The message quotes the folder name, gives the root, and ends with the system's reason turned
  // into a sentence.
  EXPECT_EQ(refused.err,
            "Cannot create the folder \u201cCorrected\u201d in " + (dir / "a file").string() + ": Not a directory.\n");
  EXPECT_TRUE(refused.out.empty());
}

TEST_F(CliConvert, TheChosenModelIsRecordedOnlyWhenItIsNotTheStandardOne) {
  const std::string photo = (folder() / "IMG_0042.JPG").string();
  // The physical model is recorded at the top of the report and in each file's entry.
  const Result physical = run_cli({"convert", "--model", "physical", folder().string(), photo});
  EXPECT_EQ(physical.code, 0) << physical.err;
  const Json strong = report_of(physical.out);
  EXPECT_EQ(strong.at("model").as_string(), "physical");
  EXPECT_TRUE(strong.at("files").as_array().at(0).contains("physical"));

  const Result standard = run_cli({"convert", "--model=standard", folder().string(), photo});
  EXPECT_EQ(standard.code, 0) << standard.err;
  const Json gentle = report_of(standard.out);
  // With the standard model, neither the top-level "model" key nor a per-file "physical" entry is
  // written.
  EXPECT_FALSE(gentle.contains("model"));
  EXPECT_FALSE(gentle.at("files").as_array().at(0).contains("physical"));
  // The two models must give different bytes for the same photo.
  EXPECT_NE(testing::read_file(strong.at("files").as_array().at(0).at("output").as_string()),
            testing::read_file(gentle.at("files").as_array().at(0).at("output").as_string()));
}

TEST_F(CliConvert, AFailedFileExitsWithOne) {
  testing::write_file(folder() / "broken.png", "not a png");
  // Files are reported in the order named, so the broken PNG is entry 0 and the DNG is entry 1.
  const Result r =
      run_cli({"convert", folder().string(), (folder() / "broken.png").string(), (folder() / "raw.dng").string()});
  // One failure is enough for exit 1, even though the other file was saved.
  EXPECT_EQ(r.code, 1);
  const Json report = report_of(r.out);
  EXPECT_EQ(report.at("files").as_array().at(0).at("status").as_string(), "error");
  EXPECT_EQ(report.at("files").as_array().at(1).at("status").as_string(), "done");
}

TEST_F(CliConvert, CtrlCDuringAVideoCancelsAndLeavesNothingPartial) {
  // A stand-in ffmpeg that reports progress and then keeps running.
  const fs::path pid_file = dir / "ffmpeg.pid";
  // The fake ffmpeg placed in dir/bin writes its pid file, reports one progress step and then
  // sleeps for 60 s. dir/bin is passed as the search-path prefix of the run.
  testing::stand_in(dir / "bin", "ffmpeg",
                    {{"pid", pid_file.string()}, {"out", "out_time_us=100000\n"}, {"sleep", "60"}});

  CliRun run({"convert", "--recursive", folder().string()}, (dir / "bin").string());
  // Ctrl-C is sent only once the video step has begun, so it lands during the conversion.
  ASSERT_TRUE(run.wait_for_stderr("Converting video")) << run.stderr_text;
  if (!run.interrupt()) GTEST_SKIP() << "Ctrl-C cannot be sent to one program on this system";
  const int code = run.wait();
  // 130 is 128 plus SIGINT's number 2, as mapped by CliRun::wait.
  EXPECT_EQ(code, 130) << run.stderr_text;

  // Even when cancelled, the program announces its output folder and writes a report.
  const Json report = report_of(run.stdout_text);
  EXPECT_EQ(report.at("status").as_string(), "cancelled");
  const auto& files = report.at("files").as_array();
  ASSERT_EQ(files.size(), 1u);  // the video is first; nothing after it was started
  EXPECT_EQ(files[0].at("status").as_string(), "cancelled");
  const fs::path output = report.at("output").as_string();
  // Neither the partial video, a work entry nor a temporary report may be left behind.
  EXPECT_FALSE(fs::exists(output / "dive 2" / "clip.mkv.corrected.mp4"));
  EXPECT_FALSE(has_work_entry(output));
  EXPECT_FALSE(fs::exists(output / "report.tmp"));

  // The fake ffmpeg's recorded pid must no longer be alive once the tool has exited.
  EXPECT_FALSE(platform::testing::process_alive(std::stol(testing::read_file(pid_file))));
}

// Two Ctrl-C, the second once the first has reached the program.
// False where Ctrl-C cannot be sent to one program.
bool interrupt_twice(CliRun& run) {
  // If the first Ctrl-C cannot be sent, no second one is tried.
  if (!run.interrupt()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The first signal is polled every 200 µs for up to 5 s until the program has taken it. After 5
  // s the second is sent anyway.
  while (platform::testing::interrupt_pending(run.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The result is whether the second Ctrl-C could be sent.
  return run.interrupt();
}

TEST_F(CliConvert, NoFfmpegOutlivesAKilledCommandLineTool) {
  // The stand-in ffmpeg starts a helper of its own, as real programs may, and
  // keeps running; the tool is then ended without any chance to clean up
  // (SIGKILL), or by a second Ctrl-C that comes while the first is still
  // being passed on to the conversion.
  struct Way {
    const char* what;
    // SIGKILL always reports itself as open; two Ctrl-C report false where interrupt fails.
    std::function<bool(CliRun&)> end;  // false where this way is not open on this system
  };
  const Way ways[] = {
      {"SIGKILL",
       [](CliRun& run) {
         run.terminate();
         return true;
       }},
      {"two Ctrl-C", interrupt_twice},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // Each way gets its own folder of programs, so ids from one pass never reach the next.
    const TempDir bin;
    const fs::path pids = bin / "pids";
    // Its helper's id and its own, each published whole.
    const fs::path published = bin / "published";
    // The fake ffmpeg starts a helper, writes the helper's pid and its own to a file, and then
    // moves that file to pids. The list appears only when both ids are in it.
    testing::stand_in(bin.path(), "ffmpeg",
                      {{"helper", published.string()},
                       {"pid", published.string()},
                       {"move", published.string(), pids.string()},
                       {"out", "out_time_us=100000\n"},
                       {"sleep", "60"}});

    CliRun run({"convert", "--recursive", folder().string()}, bin.path().string());
    ASSERT_TRUE(run.wait_for_stderr("Converting video")) << run.stderr_text;
    // "Converting video" comes after the fake ffmpeg has started, and so after the move.
    ASSERT_TRUE(fs::exists(pids));
    std::vector<long> started;
    {
      std::ifstream in(pids);
      for (long pid; in >> pid;) started.push_back(pid);
    }
    // Exactly two ids are expected: the helper's and the fake ffmpeg's.
    ASSERT_EQ(started.size(), 2u);
    // A way this system cannot use is skipped without failing the test.
    if (!way.end(run)) continue;
    run.wait();
    // Ended before it could finish the batch: no report was announced.
    EXPECT_EQ(run.stdout_text, "");

    // Each recorded process gets 5 s to disappear after the tool has exited.
    for (const long pid : started)
      EXPECT_TRUE(testing::wait_until([&] { return !platform::testing::process_alive(pid); }, std::chrono::seconds(5)))
          << "process " << pid << " outlived the tool";
  }
}

TEST_F(CliConvert, ASecondCtrlCEndsAtOnceWithTheReportCancelledAndNoWorkFolderLeft) {
  // A stand-in ffmpeg whose helper keeps the progress pipe open: after the
  // first Ctrl-C the program waits up to 5 s for it, the second ends the wait.
  const TempDir bin;
  // The helper started by "escaped" keeps the progress pipe open for 30 s, and "{output}" receives
  // a partial file. After one Ctrl-C the tool waits up to 5 s for that pipe.
  testing::stand_in(bin.path(), "ffmpeg",
                    {{"escaped", (bin / "escaped").string(), "30"},
                     {"write", "{output}", "partial"},
                     {"out", "out_time_us=100000\n"},
                     {"sleep", "60"}});

  CliRun run({"convert", "--recursive", folder().string()}, bin.path().string());
  ASSERT_TRUE(run.wait_for_stderr("Converting video")) << run.stderr_text;
  // Timing starts before both Ctrl-C, so the 3 s bound shows that the second one cut the 5 s wait
  // short.
  const auto start = std::chrono::steady_clock::now();
  if (!interrupt_twice(run)) GTEST_SKIP() << "Ctrl-C cannot be sent to one program on this system";
  EXPECT_EQ(run.wait(), 130) << run.stderr_text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Standard output stays empty, yet a report is still written in the folder found below.
  EXPECT_EQ(run.stdout_text, "");  // ended before the batch did: no folder announced

  fs::path output;
  // Only this run's folder is expected under Corrected, so the last entry read is that folder.
  for (const auto& entry : fs::directory_iterator(folder() / "Corrected")) output = entry.path();
  const Json report = Json::parse(testing::read_file(output / "report.json"));
  EXPECT_EQ(report.at("status").as_string(), "cancelled");
  EXPECT_TRUE(report.contains("finished"));
  // The cancelled report must carry a finish, with no work entry and no partial video left.
  EXPECT_FALSE(has_work_entry(output));
  EXPECT_FALSE(fs::exists(output / "dive 2" / "clip.mkv.corrected.mp4"));
}

}  // namespace
}  // namespace fathomly
