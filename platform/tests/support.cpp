#include "support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/environment.h"
#include "platform/isolated_call.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "processes.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fathomly::platform::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / path_from_utf8("fathomly-" + name + "-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("Could not create a temporary folder.");
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempFolder::operator/(const std::string& utf8_name) const { return path_ / path_from_utf8(utf8_name); }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + to_utf8(path));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + to_utf8(path));
}

std::vector<std::string> child_command(const std::string& mode, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {to_utf8(executable_path()), "--child", mode};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

#ifdef _WIN32

void set_modified(const fs::path& path, std::int64_t ns) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open " + to_utf8(path));
  const std::uint64_t ticks = static_cast<std::uint64_t>(ns / 100 + 116444736000000000);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  if (!ok) throw std::runtime_error("Cannot set the time of " + to_utf8(path));
}

#else

void set_modified(const fs::path& path, std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  if (ns % 1000000000 < 0) --seconds;  // the fraction of a time before 1970 counts upwards too
  const timespec time{static_cast<time_t>(seconds), static_cast<long>(ns - seconds * 1000000000)};
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("Cannot set the time");
}

#endif

namespace {

long own_pid() { return current_process_id(); }

void sleep_seconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// Written whole under a temporary name, then renamed, so a reader never sees half.
void publish(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  temporary += ".part";
  write_bytes(temporary, text);
  fs::rename(temporary, file);
}

}  // namespace

int run_child(const std::vector<std::string>& args) {
  // args: program, "--child", mode, ...
  const std::string mode = args.at(2);
  const std::vector<std::string> rest(args.begin() + 3, args.end());
  if (mode == "report") {
    // Each argument on a line of its own, then the working folder; a line on
    // standard error; exit code 3.
    std::string out;
    for (const auto& a : rest) out += "arg=" + a + "\n";
    out += "cwd=" + to_utf8(fs::current_path()) + "\n";
    std::cout << out << std::flush;
    std::cerr << "to the error file\n" << std::flush;
    return 3;
  }
  if (mode == "cat") {
    // The bytes of the file named by the argument, on standard output.
    std::cout << read_bytes(path_from_utf8(rest.at(0))) << std::flush;
    return 0;
  }
  if (mode == "env") {
    std::cout << environment(rest.at(0)).value_or("<unset>") << std::flush;
    return 0;
  }
  if (mode == "slow") {
    // A first line at once, a second after a pause.
    std::cout << "first\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest.at(0))));
    std::cout << "second\n" << std::flush;
    return 0;
  }
  if (mode == "sleep") {
    sleep_seconds(60);
    return 0;
  }
  if (mode == "tree") {
    // Starts a grandchild plainly, tells both ids, and waits.
    const long grandchild = start_plain_child(child_command("sleep"));
    publish(path_from_utf8(rest.at(0)), std::to_string(own_pid()) + " " + std::to_string(grandchild));
    sleep_seconds(60);
    return 0;
  }
  if (mode == "middle") {
    // Starts a "tree" child through the layer, tells our id, and waits to be killed.
    ChildProcess child({child_command("tree", {rest.at(0)}), {}, false, {}, {}});
    publish(path_from_utf8(rest.at(1)), std::to_string(own_pid()));
    sleep_seconds(60);
    return 0;
  }
  if (mode == "shared") {
    // Reads the inherited file whose handle value is given, from its start,
    // to standard output; exit code 4 when there is no such file.
    std::FILE* file = nullptr;
#ifdef _WIN32
    const int fd = _open_osfhandle(static_cast<std::intptr_t>(std::stoll(rest.at(0))), _O_RDONLY | _O_BINARY);
    if (fd >= 0) file = _fdopen(fd, "rb");
#else
    file = ::fdopen(std::stoi(rest.at(0)), "rb");
#endif
    if (!file || std::fseek(file, 0, SEEK_SET) != 0) return 4;
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      std::cout.write(buffer, static_cast<std::streamsize>(n));
    std::cout << std::flush;
    std::fclose(file);
    return 0;
  }
  std::cerr << "unknown child mode " << mode << "\n";
  return 100;
}

int run_isolated_child(int argc, char** argv) {
  std::vector<std::string> args;
  if (!isolated_program_start(argc, argv, args) || args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "exit") return std::stoi(args.at(1));
  if (mode == "abort") std::abort();
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "sleep") sleep_seconds(60);
  if (mode == "spin") {
    volatile bool spinning = true;
    while (spinning) {
    }
  }
  if (mode == "read") {
    std::FILE* shared = isolated_shared_stream();
    if (!shared) return 5;
    // The position is the starter's: the program reads from the start.
    std::string bytes;
    char buffer[256];
    std::size_t n = 0;
    if (std::fseek(shared, 0, SEEK_SET) == 0)
      while ((n = std::fread(buffer, 1, sizeof buffer, shared)) > 0) bytes.append(buffer, n);
    std::fclose(shared);
    return bytes == args.at(1) ? 0 : 5;
  }
  return 100;
}

}  // namespace fathomly::platform::testing
