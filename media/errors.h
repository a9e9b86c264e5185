#pragma once
// Failure types. Every message is a complete sentence for the user.
#include <stdexcept>
#include <string>

namespace fathomly {

// Invalid input or unsupported media.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An export whose destination already exists.
struct FileExistsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The failure of reading a file that holds no bytes at all.
inline constexpr const char* EMPTY_FILE = "The file is empty.";

// Other failures (a failed encode, a library or file-system failure) use
// std::runtime_error itself or std::system_error.

}  // namespace fathomly
