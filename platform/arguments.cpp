/*
 * On Windows, takes the wide command line, falling back to argv when it cannot be parsed or its
 * count differs from argc; the parsed array is freed on both paths.
 */
#include "platform/arguments.h"

#ifdef _WIN32
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include "platform/utf8_path.h"
#endif

namespace fathomly::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide && count == argc) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(to_utf8(std::wstring(wide[i])));
    LocalFree(wide);
    return out;
  }
  if (wide) LocalFree(wide);
#endif
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace fathomly::platform
