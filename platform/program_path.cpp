/*
 * Finds this program's own file, the folder holding its resources, and helper or other programs to
 * run. executable_path asks the system for the running binary: on Linux it reads the
 * /proc/self/exe link, and on macOS it resolves the path with canonical. Each search then starts
 * from that binary's folder. A candidate counts only when it is a regular file, and on POSIX also
 * one we may execute; Windows names get ".exe". An empty path means the system gave no answer, and
 * the helper search then finds nothing.
 */
#include "platform/program_path.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fathomly::platform {

namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(candidate.c_str(), X_OK) == 0;
#endif
}

// The file name of the program `name` on this system.
std::string program_file(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

}  // namespace

fs::path executable_path() {
  std::error_code ec;
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call is repeated.
    if (length < buffer.size()) {
      const fs::path path(std::wstring(buffer.data(), length));
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // tells the size needed
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  const fs::path resolved = fs::canonical(fs::path(buffer.c_str()), ec);
  return ec ? fs::path() : resolved;
#else
  const fs::path resolved = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : resolved;
#endif
}

fs::path resources_folder() {
  const fs::path program = executable_path();
  if (program.empty()) return {};
  const fs::path folder = program.parent_path();
  // Inside a macOS app bundle the binary sits in Contents/MacOS, with its resources in
  // Contents/Resources; elsewhere the resources share the binary's folder.
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
    return folder.parent_path() / "Resources";
  return folder;
}

std::optional<fs::path> find_helper_program(const std::string& name) {
  const std::string file = program_file(name);
  const fs::path own = executable_path();
  if (own.empty()) return std::nullopt;
  const fs::path folder = own.parent_path();
  // First beside this program, then in libexec/fathomly under its parent folder, as an installed
  // tree lays it out.
  for (const fs::path& candidate : {folder / file, folder.parent_path() / "libexec" / "fathomly" / file})
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_program(const std::string& name) {
  const std::string file = program_file(name);
  const fs::path own = executable_path();
  if (!own.empty() && is_program(own.parent_path() / file)) return own.parent_path() / file;

  std::vector<fs::path> folders;
  if (const auto search = environment("PATH")) {
    const std::string_view list(*search);
    std::size_t start = 0;
    // Empty entries are skipped; the <= lets the entry after the last separator be read, and start
    // then passes the size to end the loop.
    while (start <= list.size()) {
      std::size_t end = list.find(SEARCH_PATH_SEPARATOR, start);
      if (end == std::string_view::npos) end = list.size();
      if (end > start) folders.push_back(path_from_utf8(list.substr(start, end - start)));
      start = end + 1;
    }
  }
#if defined(__APPLE__)
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
#endif
  for (const fs::path& folder : folders)
    if (is_program(folder / file)) return folder / file;
  return std::nullopt;
}

}  // namespace fathomly::platform
