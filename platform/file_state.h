#pragma once
// What the assessment cache knows of a file: which file it is, its size and
// when it was last modified.
#include <cstdint>
#include <filesystem>

namespace fathomly::platform {

// The file's identity on its volume: two paths to one file (through links)
// give the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileState {
  FileIdentity identity;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  std::uintmax_t size = 0;       // bytes
};

// The state of the file at `path`, following links. Fails with
// std::system_error "Cannot read <path>" (and the system's reason).
FileState file_state(const std::filesystem::path& path);

}  // namespace fathomly::platform
