#include "tests/support/test_support.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/tests/processes.h"
#include "platform/utf8_path.h"

namespace fathomly::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // Up to 100 random names; create_directory returns false on an existing name, so a clash just
  // tries another.
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("fathomly-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("Could not create a temporary folder.");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only test folders removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so no permission changes reach outside the folder; the error_code
    // overloads keep the destructor from throwing.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  // The root gets its write permission back too, since the iterator lists only entries below it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

int run_program(const std::vector<std::string>& argv, std::string* output) {
  std::vector<std::string> args = argv;
  // A bare name such as "ffmpeg" is resolved on PATH; if find_program finds nothing, the name is
  // passed on as it is.
  if (args.at(0).find_first_of("/\\") == std::string::npos) {
    if (const auto found = platform::find_program(args[0])) args[0] = platform::to_utf8(*found);
  }
  const TempDir logs;
  platform::ChildProcess::Setup setup;
  setup.argv = args;
  setup.pipe_stdout = output != nullptr;
  if (output) setup.stderr_file = logs / "stderr";
  platform::ChildProcess child(setup);
  if (output) {
    const auto pipe = child.take_stdout();
    char buffer[4096];
    // Reads until read yields no value or zero bytes; the one-hour timeout bounds each read.
    while (const auto n = pipe->read(buffer, sizeof buffer, std::chrono::hours(1))) {
      if (*n == 0) break;
      output->append(buffer, *n);
    }
  }
  const int code = child.wait();
  // Standard error is appended after all of standard output, never interleaved.
  if (output && std::filesystem::exists(logs / "stderr")) *output += read_file(logs / "stderr");
  // A negative code is taken as a signal: -11 becomes 139.
  return code < 0 ? 128 - code : code;
}

void make_clip(const std::filesystem::path& output, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(output.string());
  std::string log;
  if (run_program(argv, &log) != 0) throw std::runtime_error("ffmpeg could not make the test clip: " + log);
}

std::filesystem::path build_dir() {
  // FATHOMLY_BINARY_DIR wins; otherwise the test program's grandparent folder, so <build>/tests/x
  // gives <build>.
  if (const char* dir = std::getenv("FATHOMLY_BINARY_DIR")) return dir;
  return platform::executable_path().parent_path().parent_path();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

std::string file_digest(const std::filesystem::path& path) {
  // FNV-1a over the content plus the size: enough to notice any change in a test.
  const std::string bytes = read_file(path);
  // The 64-bit FNV offset basis and prime; the size prefix means a collision also needs equal
  // lengths.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

SearchPath::SearchPath(const std::filesystem::path& folder, bool keep_rest) {
  saved_ = platform::environment("PATH").value_or("");
  // With keep_rest the folder precedes the saved PATH; without it the folder is the whole search
  // path.
  platform::set_environment(
      "PATH", platform::to_utf8(folder) + (keep_rest ? platform::SEARCH_PATH_SEPARATOR + saved_ : std::string()));
}

SearchPath::~SearchPath() { platform::set_environment("PATH", saved_); }

std::vector<long> child_processes() {
  return platform::testing::child_processes(platform::testing::current_process_id());
}

std::filesystem::path stand_in(const std::filesystem::path& folder, const std::string& name,
                               const std::vector<StandInAction>& actions) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / platform::testing::program_file_name(name);
  std::filesystem::copy_file(build_dir() / "tests" / platform::testing::program_file_name("fathomly-stand-in"), program,
                             std::filesystem::copy_options::overwrite_existing);
  std::string text;
  for (const auto& action : actions) {
    // Tabs separate words and line feeds end actions, so those characters, carriage returns and
    // percent signs inside words are escaped.
    for (std::size_t i = 0; i < action.size(); ++i) {
      if (i) text += '\t';
      for (const char c : action[i]) {
        if (c == '%')
          text += "%%";
        else if (c == '\n')
          text += "%n";
        else if (c == '\r')
          text += "%r";
        else if (c == '\t')
          text += "%t";
        else
          text += c;
      }
    }
    text += '\n';
  }
  std::filesystem::path actions_file = program;
  actions_file.replace_extension(".actions");
  write_file(actions_file, text);
  return program;
}

Image8 varied_pixels(int width, int height, unsigned seed) {
  Image8 image(width, height);
  std::mt19937 random(seed);
  // Fills every channel byte independently, so neighbouring pixels rarely share a color; the same
  // seed gives the same image.
  for (auto& v : image.data) v = static_cast<std::uint8_t>(random() % 256);
  return image;
}

Image8 flat_pixels(int width, int height) {
  Image8 image(width, height);
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    image.data[i * 3] = 20;
    image.data[i * 3 + 1] = 110;
    image.data[i * 3 + 2] = 90;
  }
  return image;
}

CommaDecimalLocale::CommaDecimalLocale() {
  previous_ = std::setlocale(LC_ALL, nullptr);
  // Tries German then French names in order and keeps the first the C library accepts.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR"}) {
    if (std::setlocale(LC_ALL, name)) {
      active_ = true;
      try {
        // The C++ global locale follows only if the same name builds a std::locale; otherwise only
        // the C locale changes.
        previous_cpp_ = std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
      }
      break;
    }
  }
}

CommaDecimalLocale::~CommaDecimalLocale() {
  std::setlocale(LC_ALL, previous_.c_str());
  std::locale::global(previous_cpp_);
}

}  // namespace fathomly::testing
