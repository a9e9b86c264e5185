#pragma once
// Cube LUT text files for FFmpeg's lut1d and lut3d filters.
#include <filesystem>
#include <string>

#include "color/curve.h"
#include "color/lattice.h"

namespace fathomly {

// Both create or truncate the file, write it completely with LF line ends, and
// throw std::system_error when the file system refuses (no partial file is left).
void write_cube(const std::filesystem::path& path, const Curve& lut);
void write_recovery_cube(const std::filesystem::path& path, const Lattice& cube);
// A 3-D file of any lattice size with its own title line: `title` is
// printable ASCII without double quotes (others fail with ValueError).
void write_cube_3d(const std::filesystem::path& path, const Lattice& cube, const std::string& title);

// Writes `value`, widened to double, in fixed-point notation with 8 decimals,
// correctly rounded (ties to even), exactly as "%.8f" in the C locale; never
// depends on the process locale. Returns the end of the text (at most 48 chars).
char* format_fixed8(char* out, float value);

}  // namespace fathomly
