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

}  // namespace fathomly
