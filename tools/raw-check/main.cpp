// fathomly-raw-check: identifies one RAW file on behalf of the program that
// started it, so that a file which kills or hangs the RAW decoder's parser
// takes only this process with it. Started by load_raw through
// platform::run_isolated, which hands over the already opened file; its exit
// code says only that the identification came back (0).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "media/raw.h"
#include "platform/isolated_call.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  if (!fathomly::platform::isolated_program_start(argc, argv, arguments) || !arguments.empty()) return 2;
  try {
    std::FILE* shared = fathomly::platform::isolated_shared_stream();
    if (!shared) return 2;
    fathomly::identify_raw_here(shared);
  } catch (const std::exception&) {
    // The decoder's verdict is the starter's to find again and report.
  }
  return 0;
}
