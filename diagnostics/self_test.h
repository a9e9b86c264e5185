#pragma once
#include <filesystem>
#include <functional>

namespace fathomly {

// The window's part of the check, which the window supplies: shows the
// window on the samples in `work`, saves root/startup.png and work/app.png,
// and fails with a sentence naming the check that failed.
using WindowCheck = std::function<void(const std::filesystem::path& root, const std::filesystem::path& work)>;

// Checks the installation end to end and writes root/self-test.json.
// Returns 0 when every check passed, 1 otherwise.
int run_self_test(const std::filesystem::path& root, const WindowCheck& check_window);

}  // namespace fathomly
