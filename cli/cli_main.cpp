// fathomly-cli: the scan, assessment and batch conversion of the window, from
// a terminal or a script.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/media_kind.h"
#include "branding/branding.h"
#include "engine/destination.h"
#include "engine/engine.h"
#include "engine/lut_export.h"
#include "engine/output_folder.h"
#include "engine/report.h"
#include "engine/words.h"
#include "platform/arguments.h"
#include "platform/memory.h"
#include "platform/terminal.h"
#include "platform/utf8_path.h"
#include "platform/work_folder.h"

namespace fathomly::cli {
namespace {
namespace fs = std::filesystem;

// Exit codes, as listed in USAGE.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// 128 plus the number of SIGINT, the usual shell code for a program ended by Ctrl-C.
constexpr int EXIT_INTERRUPTED = 130;

// Printed as it stands by --help; the options it names must match what parse() allows for each
// command.
const char* const USAGE = R"(Usage:
  fathomly-cli scan [--recursive] [--null] FOLDER
  fathomly-cli assess [--model NAME] FILE...
  fathomly-cli convert [--recursive] [--model NAME] [--strength N] [--recovery N] [--contrast N] [--output-root DIR] FOLDER [FILE...]
  fathomly-cli lut [--model NAME] [--strength N] [--recovery N] [--contrast N] [--size 33|65]
                   [-o OUT.cube] [--force] FILE
  fathomly-cli --help | --version

Makes color-corrected copies of underwater photos, RAW photos and videos, as the
Fathomly window does. Source files are never changed.

Commands:
  scan      List the photos, RAW photos and videos in FOLDER that the window
            would list, one full path per line (control characters in names
            shown as \xHH escapes; with --null, each path as it is, ended by a
            zero byte).
  assess    Print the assessment of each FILE (its correction profile, preview
            size and, for videos, the video's properties) as one JSON array.
  convert   Save corrected copies of the named FILEs (all supported files of
            FOLDER when none is named; every FILE must lie inside FOLDER) into a
            new time-stamped folder inside FOLDER/Corrected, with report.json.
            Progress goes to standard error, then a summary: how many files
            were saved, failed and cancelled, each failure with its reason,
            and the report's path. The new folder's path is printed on
            standard output at the end.
  lut       Write FILE's correction, with the same options as convert, as a
            3-D cube LUT (for DaVinci Resolve, Premiere Pro, Final Cut Pro or
            ffmpeg's lut3d filter) and print its path. Apply it to the
            original 8-bit sRGB footage or photo.

Options:
  --recursive     Include the files in subfolders.
  --null          (scan) End each path with a zero byte instead of a line end,
                  and print it unescaped, for scripts (xargs -0).
  --model NAME    Correction model: standard (the default) or physical, a
                  stronger correction that removes the water's haze and
                  restores the colors it absorbed (assess then also prints
                  its correction, confidence and warning).
  --strength N    Correction strength, 0 to 150 (default 100).
  --recovery N    Color recovery, 0 to 100 (default 0).
  --contrast N    Contrast, -100 to 100 (default 0).
  --output-root DIR
                  Make the new folder inside DIR/Corrected instead of
                  FOLDER/Corrected, for a FOLDER that cannot be written (DIR
                  must exist and lie outside FOLDER/Corrected).
  --size N        The LUT's points per axis: 33 or 65 (default 65).
  -o OUT.cube     Where lut writes the LUT (default: FILE's name with
                  ".cube" added, in the current folder).
  --force         Let lut replace an existing OUT.cube.
  --help          Show this help and exit.
  --version       Show the version and exit.

Exit status: 0 when everything succeeded, 1 when a file or the command failed,
2 for a usage error, 130 when interrupted with Ctrl-C (a conversion then stops
at once, removes its unfinished file and ends its report as "cancelled"; a
second Ctrl-C ends the program without waiting for the file in progress, after
removing its unfinished file and ending the report the same way).
)";

// Not derived from std::exception, so run() catches it separately and answers with EXIT_USAGE and
// only the sentence.
struct UsageError {
  std::string sentence;
};

// ------------------------------------------------------------ Ctrl-C

// Counted by the signal handler, which may do nothing more; a watcher thread
// passes the first on to the job's cancellation token and acts on the second.
std::atomic<int> interrupts{0};
// The signal handler's only action is an increment of this atomic, which must therefore be
// lock-free.
static_assert(std::atomic<int>::is_always_lock_free);

// C linkage for use as a signal handler.
extern "C" void on_interrupt(int) { interrupts.fetch_add(1); }

class InterruptWatcher {
 public:
  // A second Ctrl-C ends the program at once, after `on_second` (the ffmpeg it
  // runs ends with it); a third, should that hang, ends it without more.
  InterruptWatcher(CancelToken& token, std::function<void()> on_second)
      : token_(token), on_second_(std::move(on_second)), handler_(on_interrupt) {
    // Polls every 20 ms. From the first interrupt on, the command's token is set on every pass, so
    // the running step sees cancellation.
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const int seen = interrupts.load();
        if (seen >= 1) token_.set();
        // On the second interrupt the current action runs, and then _Exit ends the process without
        // destructors or exit handlers. The main thread may still be busy in the conversion at
        // that point.
        if (seen >= 2) {
          if (on_second_) on_second_();
          std::cerr << "\nCancelled.\n" << std::flush;
          std::_Exit(EXIT_INTERRUPTED);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Stops and joins the thread. In run() the token is declared before the watcher, so the token
  // outlives the thread that reads it.
  ~InterruptWatcher() {
    stop_.store(true);
    thread_.join();
  }
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  CancelToken& token_;
  std::function<void()> on_second_;
  // Held for as long as the watcher exists; it is built before the thread starts.
  platform::InterruptHandler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a second Ctrl-C does before the program ends: set while a conversion
// runs, and reset before its engine goes away.
std::mutex second_interrupt_mutex;
// Read by the watcher thread and set or cleared by convert(), always under second_interrupt_mutex.
std::function<void()> second_interrupt;

// ------------------------------------------------------------ arguments

struct Arguments {
  std::string command;
  bool recursive = false;
  bool null_ends = false;  // scan --null
  // Percent values, with the defaults given in USAGE.
  double strength = 100, recovery = 0, contrast = 0;
  std::optional<std::string> output_root;
  int lut_size = 65;
  std::optional<std::string> lut_output;
  bool force = false;
  Model model = Model::Standard;
  std::vector<std::string> operands;
};

// Accepts a leading '+', which from_chars rejects on its own. It rejects empty text, trailing
// characters, non-finite values and anything outside [low, high]. For example, "50%" fails because
// parsing stops at '%', and "1e3" parses to 1000 and then fails the range check.
double parse_value(const std::string& option, const std::string& text, double low, double high) {
  double value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value) || value < low ||
      value > high) {
    // The bounds are written as whole numbers in the message.
    const auto bound = [](double v) { return std::to_string(static_cast<int>(v)); };
    throw UsageError{"The option " + option + " takes a number from " + bound(low) + " to " + bound(high) + ", not \"" +
                     text + "\"."};
  }
  return value;
}

// The options only lut takes (--size, -o, --force): true when `name` was one
// of them and has been taken, with its value from `value` or the next argument.
bool parse_lut_option(Arguments& parsed, const std::string& name, const std::optional<std::string>& value,
                      const std::vector<std::string>& args, std::size_t& i) {
  if (name == "--force") {
    if (value) throw UsageError{"The option --force takes no value."};
    parsed.force = true;
    return true;
  }
  // Other names return false, so the general parser checks them, and rejects them if lut does not
  // take them.
  if (name != "--size" && name != "-o") return false;
  std::string text;
  if (value) {
    text = *value;
  } else {
    if (i + 1 >= args.size())
      throw UsageError{"The option " + name + (name == "--size" ? " needs a number." : " needs a file name.")};
    // Takes the next argument as the value even when it starts with '-', and advances i so the
    // main loop skips it.
    text = args[++i];
  }
  if (name == "--size") {
    if (text != "33" && text != "65") throw UsageError{"The option --size takes 33 or 65, not \"" + text + "\"."};
    // Safe to convert, since the text is known to be "33" or "65".
    parsed.lut_size = std::stoi(text);
  } else {
    if (text.empty()) throw UsageError{"The option " + name + " needs a file name."};
    parsed.lut_output = text;
  }
  return true;
}

Arguments parse(const std::vector<std::string>& args) {
  Arguments parsed;
  if (args.empty()) throw UsageError{"No command was given (see fathomly-cli --help)."};
  parsed.command = args[0];
  if (parsed.command != "scan" && parsed.command != "assess" && parsed.command != "convert" && parsed.command != "lut")
    throw UsageError{"Unknown command \"" + parsed.command + "\" (see fathomly-cli --help)."};

  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with '-' is an operand, as is everything after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // "--name=value" splits at the first '='. "--strength=" therefore gives an empty value, which
    // parse_value rejects.
    if (const auto equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // Only lut looks for --size, -o and --force; for other commands these names fall to the
    // allowed check below and are refused.
    if (parsed.command == "lut" && parse_lut_option(parsed, name, value, args, i)) continue;
    const bool takes_folder = name == "--output-root";
    const bool takes_number = name == "--strength" || name == "--recovery" || name == "--contrast";
    const bool takes_value = takes_folder || takes_number || name == "--model";
    // Which command takes which option: --recursive goes with scan and convert, --null with scan,
    // the three numbers with convert and lut, --output-root with convert, and --model with every
    // command but scan.
    const bool allowed = (name == "--recursive" && parsed.command != "assess" && parsed.command != "lut") ||
                         (name == "--null" && parsed.command == "scan") ||
                         (takes_number && (parsed.command == "convert" || parsed.command == "lut")) ||
                         (takes_folder && parsed.command == "convert") ||
                         (name == "--model" && parsed.command != "scan");
    if (!allowed)
      throw UsageError{"The option " + name + " is not known to " + parsed.command + " (see fathomly-cli --help)."};
    if (!takes_value) {
      if (value) throw UsageError{"The option " + name + " takes no value."};
      (name == "--null" ? parsed.null_ends : parsed.recursive) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size())
        throw UsageError{"The option " + name +
                         (takes_folder   ? " needs a folder."
                          : takes_number ? " needs a number."
                                         : " needs a model name.")};
      // The next argument is consumed as the value even if it looks like an option.
      value = args[++i];
    }
    if (takes_folder) {
      if (value->empty()) throw UsageError{"The option " + name + " needs a folder."};
      parsed.output_root = *value;
      continue;
    }
    if (name == "--model") {
      const std::optional<Model> model = model_from_text(*value);
      if (!model) throw UsageError{"The option --model takes one of " + model_words() + ", not \"" + *value + "\"."};
      parsed.model = *model;
    }
    if (name == "--strength") parsed.strength = parse_value(name, *value, 0, 150);
    if (name == "--recovery") parsed.recovery = parse_value(name, *value, 0, 100);
    if (name == "--contrast") parsed.contrast = parse_value(name, *value, -100, 100);
  }

  // Operand counts are checked after the whole loop, so options may follow the operands.
  if (parsed.command == "scan" && parsed.operands.size() != 1)
    throw UsageError{"scan takes exactly one FOLDER (see fathomly-cli --help)."};
  if (parsed.command == "assess" && parsed.operands.empty())
    throw UsageError{"assess needs at least one FILE (see fathomly-cli --help)."};
  if (parsed.command == "convert" && parsed.operands.empty())
    throw UsageError{"convert needs a FOLDER (see fathomly-cli --help)."};
  if (parsed.command == "lut" && parsed.operands.size() != 1)
    throw UsageError{"lut takes exactly one FILE (see fathomly-cli --help)."};
  return parsed;
}

// Relative text is resolved against the current folder, and "." and ".." are removed lexically.
fs::path full_path(const std::string& text) { return fs::absolute(platform::path_from_utf8(text)).lexically_normal(); }

// ------------------------------------------------------------ progress

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// `text` with every control character (C0, DEL, and C1 in UTF-8) written as a
// \xHH escape, so that a name cannot move the cursor, colour the screen or
// end a line on a terminal; line feeds stay when `keep_lines`.
std::string escaped(const std::string& text, bool keep_lines = false) {
  // For example, ESC (0x1B) becomes "\x1B", and the UTF-8 pair C2 85 becomes "\x85". All other
  // bytes are copied unchanged.
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned code) {
    out += "\\x";
    out += HEX[(code >> 4) & 15];
    out += HEX[code & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(keep_lines && c == '\n')) || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Skips the continuation byte as well, so the two-byte character becomes one escape.
      escape(static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F, by their code points
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// At most `count` code points of UTF-8 text.
std::string clip_code_points(const std::string& text, std::size_t count) {
  // Only lead bytes are counted, with continuation bytes (10xxxxxx) skipped. The cut therefore
  // falls before the lead byte of code point count + 1 and never splits a character.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return text.substr(0, i);
  }
  return text;
}

// One updating line on a terminal; on anything else one plain line per step.
class ProgressPrinter {
 public:
  // Whether standard error is a terminal is decided once, when the printer is built.
  explicit ProgressPrinter(std::vector<std::string> names)
      : names_(std::move(names)), terminal_(platform::stderr_is_terminal()) {}
  ~ProgressPrinter() {
    if (line_open_) std::cerr << '\n' << std::flush;
  }

  void operator()(const BatchEvent& e) {
    // The small epsilon keeps values such as 0.29 × 100 = 28.999… from showing as 28.
    const int percent = static_cast<int>(std::floor(e.fraction * 100.0 + 1e-9));
    // The name is empty when the event's index is outside the list.
    const std::string name = e.index >= 0 && e.index < static_cast<int>(names_.size()) ? escaped(names_[e.index]) : "";
    const std::string message = escaped(e.message, true);
    const std::string head = "File " + std::to_string(e.index + 1) + " of " + std::to_string(e.total) + " \u00b7 " +
                             std::to_string(percent) + "% \u00b7 " + name + " \u00b7 ";
    // Any status other than Working ends the file's line.
    const bool final = e.status != FileStatus::Working;
    if (terminal_) {
      // Carriage return and "erase to end of line" redraw the same terminal line.
      std::cerr << "\r\x1b[K";
      if (final) {
        std::cerr << head << message << '\n';  // errors in full
        line_open_ = false;
      } else {
        // Kept one column short of the terminal width, counted in code points, so the line does
        // not wrap.
        std::cerr << clip_code_points(head + first_line(message), width() - 1);
        line_open_ = true;
      }
    } else {
      // Without a terminal, a line is printed only when the file, message or status changes.
      // Fraction-only updates therefore do not flood a log.
      const std::string step = std::to_string(e.index) + '\n' + e.message + '\n' + to_text(e.status);
      if (step != last_step_) std::cerr << head << message << '\n';
      last_step_ = step;
    }
    std::cerr << std::flush;
  }

 private:
  // Asked on every event, so a resized terminal takes effect on the next update.
  std::size_t width() const { return static_cast<std::size_t>(platform::terminal_columns(80)); }

  std::vector<std::string> names_;
  bool terminal_ = false;
  bool line_open_ = false;
  std::string last_step_;
};

// ------------------------------------------------------------ commands

int scan(const Arguments& args, CancelToken& cancel) {
  // With --null each path is written unescaped, ending in a zero byte; otherwise control
  // characters are escaped and each path ends a line.
  for (const fs::path& file : Engine::scan_folder(full_path(args.operands[0]), args.recursive, cancel)) {
    if (args.null_ends) {
      std::cout << platform::to_utf8(file) << '\0';
    } else {
      std::cout << escaped(platform::to_utf8(file)) << '\n';
    }
  }
  return EXIT_OK;
}

int assess(const Arguments& args, CancelToken& cancel) {
  // An unsupported file or a failed analysis becomes an entry with its error and sets exit 1, but
  // the other files are still assessed.
  Engine engine;
  Json result = Json::array();
  bool failed = false;
  for (const std::string& operand : args.operands) {
    const fs::path file = full_path(operand);
    if (!is_supported(file)) {
      result.push_back(assessment_json(
          file, nullptr, "Not a supported photo, RAW photo or video: " + platform::to_utf8(file.filename()),
          args.model));
      failed = true;
      continue;
    }
    try {
      const AnalysisPtr analysis = engine.analyze(file, cancel);
      result.push_back(assessment_json(file, analysis.get(), {}, args.model));
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      result.push_back(assessment_json(file, nullptr, e.what(), args.model));
      failed = true;
    }
  }
  // The array is printed once, after all files.
  std::cout << result.dump() << '\n';
  return failed ? EXIT_FAILED : EXIT_OK;
}

// The end of a conversion on standard error: the counts (a cancelled batch's
// files that never started count as cancelled), each failure with its
// sentence, and where the report is.
void print_summary(const BatchReport& report, std::size_t total) {
  // For example, with 10 files, 6 saved and 1 failed, 3 count as cancelled; the min keeps the
  // count from going below zero.
  const std::size_t saved = count_files(report, FileStatus::Done);
  const std::size_t failed = count_files(report, FileStatus::Error);
  const std::size_t cancelled = total - std::min(total, saved + failed);
  std::cerr << saved << (saved == 1 ? " file" : " files") << " saved, " << failed << " failed, " << cancelled
            << " cancelled.\n";
  for (const FileOutcome& file : report.files)
    if (file.status == FileStatus::Error)
      std::cerr << "Failed: " << platform::to_utf8(file.source.filename()) << ": " << file.error << '\n';
  std::cerr << "Report: " << platform::to_utf8(report.output / "report.json") << '\n' << std::flush;
}

int convert(const Arguments& args, CancelToken& cancel) {
  const fs::path folder = full_path(args.operands[0]);
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw std::runtime_error("The folder " + platform::to_utf8(folder) + " does not exist.");
  fs::path output_root;
  if (args.output_root) {
    output_root = full_path(*args.output_root);
    try {
      // An unsuitable output root is a usage error (exit 2) instead of a failure.
      check_output_root(folder, output_root);
    } catch (const ValueError& e) {
      throw UsageError{e.what()};
    }
  }

  std::vector<fs::path> files;
  if (args.operands.size() > 1) {
    // A default Analysis used only to ask destination_path whether a file lies inside the folder;
    // a throw means it does not.
    const Analysis probe;
    for (std::size_t i = 1; i < args.operands.size(); ++i) {
      const fs::path file = full_path(args.operands[i]);
      if (!is_supported(file))
        throw UsageError{"Not a supported photo, RAW photo or video: " + platform::to_utf8(file) + "."};
      try {
        destination_path(file, folder, folder, probe);
      } catch (const std::exception&) {
        throw UsageError{"The file " + platform::to_utf8(file) + " is not inside the folder " +
                         platform::to_utf8(folder) + "."};
      }
      files.push_back(file);
    }
  } else {
    // With no named files, every supported file found by the scan is converted, and an empty
    // folder is an error.
    files = Engine::scan_folder(folder, args.recursive, cancel);
    if (files.empty()) throw std::runtime_error("No supported files were found in " + platform::to_utf8(folder) + ".");
  }

  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(platform::to_utf8(f.filename()));
  const Adjustments adjustments = adjustments_from_percent(args.strength, args.recovery, args.contrast, args.model);
  BatchReport report;
  {
    ProgressPrinter printer(names);
    Engine engine;
    // A second Ctrl-C: the report ends "cancelled" and the unfinished file's
    // working folder goes, before the program ends at once.
    struct SecondInterrupt {
      // Declared after the engine, so its destructor clears the action before the engine is
      // destroyed; the watcher then cannot reach a destroyed engine.
      explicit SecondInterrupt(std::function<void()> act) {
        std::lock_guard lock(second_interrupt_mutex);
        second_interrupt = std::move(act);
      }
      ~SecondInterrupt() {
        std::lock_guard lock(second_interrupt_mutex);
        second_interrupt = nullptr;
      }
    } on_second([&engine] {
      // Runs on the watcher thread while the conversion may still be running.
      engine.abandon_batch();
      platform::remove_live_work_folders();
    });
    try {
      report = engine.convert(
          files, folder, adjustments, cancel, [&](const BatchEvent& e) { printer(e); }, output_root);
    } catch (const FolderError& e) {
      // An unwritable folder gets a hint about --output-root only when that option was not given;
      // other folder errors are rethrown as they are.
      if (!e.unwritable() || args.output_root) throw;
      throw std::runtime_error(std::string(e.what()) + " Use --output-root DIR to save the copies elsewhere.");
    }
  }
  // The summary goes to standard error and the new folder's path to standard output, so scripts
  // can capture the path.
  print_summary(report, files.size());
  std::cout << platform::to_utf8(report.output) << '\n' << std::flush;
  // A cancelled batch exits 130 even when some files were saved; otherwise any file not Done gives
  // 1.
  if (report.status == BatchStatus::Cancelled) return EXIT_INTERRUPTED;
  if (count_files(report, FileStatus::Done) != report.files.size()) return EXIT_FAILED;
  return EXIT_OK;
}

int lut(const Arguments& args, CancelToken& cancel) {
  const fs::path file = full_path(args.operands[0]);
  if (!is_supported(file))
    throw UsageError{"Not a supported photo, RAW photo or video: " + platform::to_utf8(file) + "."};
  // By default the LUT goes in the current folder, not beside the source file.
  const fs::path destination =
      args.lut_output ? full_path(*args.lut_output) : fs::current_path() / default_lut_name(file);
  std::error_code ec;
  // symlink_status makes a dangling link count as existing, so it is not replaced without --force.
  if (!args.force && fs::exists(fs::symlink_status(destination, ec)))
    throw std::runtime_error("The file " + platform::to_utf8(destination) +
                             " already exists; use --force to replace it.");
  const Adjustments adjustments = adjustments_from_percent(args.strength, args.recovery, args.contrast, args.model);
  Engine engine;
  const AnalysisPtr analysis = engine.analyze(file, cancel);
  try {
    save_lut(file, destination, plan(analysis->profile, adjustments), args.lut_size, args.force);
  } catch (const FileExistsError&) {
    throw std::runtime_error("The file " + platform::to_utf8(destination) +
                             " already exists; use --force to replace it.");
  }
  std::cout << platform::to_utf8(destination) << '\n' << std::flush;
  return EXIT_OK;
}

// --help and --version are honoured anywhere before "--" and take precedence over parse errors;
// "convert --bogus --help" prints the help.
int run(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return EXIT_OK;
    }
    if (arg == "--version") {
      std::cout << "fathomly-cli (" << APP_NAME << ") " << APP_VERSION << '\n';
      return EXIT_OK;
    }
  }
  try {
    const Arguments parsed = parse(args);
    CancelToken cancel;
    // Calls whatever action the current conversion has registered, under the mutex; the other
    // commands register none.
    InterruptWatcher watcher(cancel, [] {
      std::lock_guard lock(second_interrupt_mutex);
      if (second_interrupt) second_interrupt();
    });
    if (parsed.command == "scan") return scan(parsed, cancel);
    if (parsed.command == "assess") return assess(parsed, cancel);
    if (parsed.command == "lut") return lut(parsed, cancel);
    // parse() allows only four commands, so whatever remains here is convert.
    return convert(parsed, cancel);
  } catch (const UsageError& e) {
    std::cerr << e.sentence << '\n';
    return EXIT_USAGE;
  } catch (const Cancelled&) {
    std::cerr << "Cancelled.\n";
    return EXIT_INTERRUPTED;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return EXIT_FAILED;
  }
}

}  // namespace
}  // namespace fathomly::cli

int main(int argc, char** argv) {
  fathomly::platform::keep_freed_memory_for_reuse();
  std::vector<std::string> args = fathomly::platform::utf8_arguments(argc, argv);
  // The first argument, the program's name, is dropped, so run() sees the command first.
  if (!args.empty()) args.erase(args.begin());
  return fathomly::cli::run(args);
}
