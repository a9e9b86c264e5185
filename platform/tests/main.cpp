// The platform tests, and the child processes they start.
#include <gtest/gtest.h>

#include <string>

#include "platform/arguments.h"
#include "support.h"

int main(int argc, char** argv) {
  const auto args = fathomly::platform::utf8_arguments(argc, argv);
  // With `--child` or `--isolated-from` followed by at least one argument, this program runs as a
  // helper process started by the tests instead of running them.
  if (args.size() >= 3 && args[1] == "--child") return fathomly::platform::testing::run_child(args);
  if (args.size() >= 3 && args[1] == "--isolated-from")
    return fathomly::platform::testing::run_isolated_child(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
