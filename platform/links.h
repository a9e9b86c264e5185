#pragma once
// Links: what counts as one, and resolving them.
#include <cstdint>
#include <filesystem>

namespace fathomly::platform {

// Whether a Windows reparse point with this tag is a link: only symbolic links
// (IO_REPARSE_TAG_SYMLINK) and mount-point junctions (IO_REPARSE_TAG_MOUNT_POINT)
// are. Every other reparse point (a cloud-synced or deduplicated file or
// folder, for example) is an ordinary entry.
bool reparse_tag_is_link(std::uint32_t tag);

// Whether `path` itself (not its target) is a symbolic link or, on Windows, a
// junction. False when nothing is there.
bool is_link(const std::filesystem::path& path);

// `path` made absolute with every link in it resolved (on Windows also
// junctions). A part that does not exist is kept as it stands, after the
// resolved part that does.
std::filesystem::path resolve_links(const std::filesystem::path& path);

}  // namespace fathomly::platform
