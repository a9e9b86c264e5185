#pragma once
// The window's part of the installation self-test (run_self_test).
#include <filesystem>

namespace fathomly {

// Starts a QApplication with the window's branding and style, opens the
// samples in `work` in a MainWindow on a settings file of its own, checks the
// controls through the states of a first use, and saves root/startup.png and
// work/app.png. Fails with std::runtime_error naming the check that failed.
void check_window_for_self_test(const std::filesystem::path& root, const std::filesystem::path& work);

}  // namespace fathomly
