#pragma once
// The program's command line as UTF-8 text.
#include <string>
#include <vector>

namespace fathomly::platform {

// The arguments main() received, program path first, as UTF-8. On Windows
// they are read from the wide command line, since main()'s own copies are in
// the ANSI code page and lose every character outside it.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace fathomly::platform
