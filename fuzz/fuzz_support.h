#pragma once
// The loaders take paths, so each input is written to a file in a RAM-backed
// folder first; the name carries the suffix the loader dispatches on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fathomly::fuzz {

std::filesystem::path write_input(const std::uint8_t* data, std::size_t size, const std::string& name);

}  // namespace fathomly::fuzz
