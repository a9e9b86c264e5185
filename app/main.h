#pragma once

namespace fathomly {

// Exactly "--self-test <folder>" runs the installation self-test; every other
// command line opens the window. Returns the process exit code.
int main(int argc, char** argv);

}  // namespace fathomly
