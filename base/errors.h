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

// Not enough memory for a step: "Not enough memory to open this photo: it
// needs about 6.2 GB." An allocation failure (std::bad_alloc) never reaches
// the user as such.
struct MemoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The sentence of a MemoryError for opening `what` ("photo", "RAW photo",
// "video"); with the need in bytes when it is known (not 0), in GB with one
// decimal (MB below 1 GB).
std::string not_enough_memory(const std::string& what, unsigned long long need = 0);

// An amount of memory as the sentences say it: "6.2 GB", "300 MB".
std::string memory_amount(unsigned long long bytes);

// Other failures (a failed encode, a library or file-system failure) use
// std::runtime_error itself or std::system_error.

}  // namespace fathomly
