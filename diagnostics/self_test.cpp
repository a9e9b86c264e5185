#include "diagnostics/self_test.h"

#include <iostream>

namespace fathomly {

int run_self_test(const std::filesystem::path&) {
  std::cerr << "The installation check is not available in this build.\n";
  return 1;
}

}  // namespace fathomly
