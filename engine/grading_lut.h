#pragma once
// A file's correction sampled as a grading LUT's lattice.
#include "base/correction.h"
#include "color/lattice.h"

namespace fathomly {

// The correction sampled at `size` points per axis (is_lut_size): the
// export's lattice where it applies one (every (64 / (size - 1))-th point of
// its 65), otherwise the per-channel tone curve at each point's level,
// interpolated linearly between its 256 rows.
Lattice make_grading_lut(const Correction& correction, int size);

}  // namespace fathomly
