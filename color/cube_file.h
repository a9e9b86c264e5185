#pragma once
// Cube LUT text files for FFmpeg's lut1d and lut3d filters.
#include <filesystem>

#include "color/curve.h"
#include "color/lattice.h"

namespace fathomly {

void write_cube(const std::filesystem::path& path, const Curve& lut);
void write_recovery_cube(const std::filesystem::path& path, const Lattice& cube);

}  // namespace fathomly
