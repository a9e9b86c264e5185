#pragma once
// Creating the files the writers fill: never over an existing one.
#include <cstdio>
#include <filesystem>
#include <string>

namespace fathomly {

// The file name of `path` as UTF-8, for messages.
std::string display_name(const std::filesystem::path& path);

// Creates `path` exclusively for binary writing, so that an existing file is
// never truncated; fails with "Could not create <name>: <system's text>."
std::FILE* create_new_file(const std::filesystem::path& path);

// Flushes and closes a file that an encoder has written. When the encoder
// failed (`encoded` false), or the flush or close fails, the file is removed
// and "Could not write <name>: <reason>." is raised. A write the system
// refused (a full disk, say) is told in the system's words: `system_error` is
// errno as the encoder gave up, used when the stream itself failed;
// otherwise the reason is the encoder's own `message`.
void finish_new_file(std::FILE* file, const std::filesystem::path& path, bool encoded, int system_error,
                     const std::string& message);

}  // namespace fathomly
