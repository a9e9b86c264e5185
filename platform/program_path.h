#pragma once
// Where the running program lives, and the files installed with it.
#include <filesystem>
#include <optional>
#include <string>

namespace fathomly::platform {

// The absolute path of the running program with links resolved; empty when
// the system cannot tell.
std::filesystem::path executable_path();

// The folder holding the program's installed resources: inside a macOS
// application bundle (the program in <bundle>/Contents/MacOS) that is
// <bundle>/Contents/Resources, elsewhere the program's own folder. Empty when
// the program's path is unknown.
std::filesystem::path resources_folder();

// The program `name` ("ffmpeg"; ".exe" is added on Windows) as this program
// runs it: beside the running program first (which inside a macOS bundle is
// Contents/MacOS), then in the folders of the search path, in order (empty
// entries, which would mean the current folder, are skipped), then on macOS
// in /opt/homebrew/bin and /usr/local/bin, where package managers put programs
// that the Finder's minimal search path lacks. Only an executable regular file
// counts. Nothing when none is found.
std::optional<std::filesystem::path> find_program(const std::string& name);

// One of Fathomly's own helper programs, `name` (".exe" added on Windows), as
// it is installed with the running program: beside it first (a macOS bundle's
// Contents/MacOS, a Windows install folder), then in ../libexec/fathomly from
// the program's folder (a Linux package, and the build tree). Never searched
// for on the search path. Only an executable regular file counts. Nothing when
// none is found.
std::optional<std::filesystem::path> find_helper_program(const std::string& name);

}  // namespace fathomly::platform
