#pragma once
// A file's correction as a 3-D cube LUT for grading tools: the curve or the
// lattice its export applies, sampled on an n x n x n lattice of sRGB codes
// over the domain 0..1.
#include <filesystem>
#include <string>

#include "base/adjustments.h"
#include "base/correction.h"

namespace fathomly {

// The lattice sizes a grading LUT may have: 33 (the common size, about 1 MB)
// or 65 (the export's own lattice, about 9 MB).
bool is_lut_size(int size);

// The TITLE text naming the source and the settings as given, in printable ASCII:
// "Fathomly: reef.jpg, strength 100%, recovery Off, contrast +35, standard
// model". Characters outside printable ASCII, and double quotes, become "_".
std::string lut_title(const std::filesystem::path& source, const Adjustments& adjustments);

// The name a LUT of `source` gets unless one is chosen: its file name with
// ".cube" added ("reef.jpg" gives "reef.jpg.cube").
std::filesystem::path default_lut_name(const std::filesystem::path& source);

// Writes the grading LUT of `source` to `destination` (LF line ends), through
// a temporary file in the destination's folder, so that no partial file is
// ever left. An existing destination fails with FileExistsError "Output
// already exists: <name>" unless `replace`, which swaps it for the new file
// in one step. A folder that cannot be written fails with the system's reason.
void save_lut(const std::filesystem::path& source, const std::filesystem::path& destination,
              const Correction& correction, int size, bool replace);

}  // namespace fathomly
