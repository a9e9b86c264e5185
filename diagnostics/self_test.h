#pragma once
#include <filesystem>

namespace fathomly {

// Checks the installation end to end and writes root/self-test.json.
// Returns 0 when every check passed, 1 otherwise.
int run_self_test(const std::filesystem::path& root);

}  // namespace fathomly
