#pragma once
// The 65-point color-recovery lattice.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/correction.h"
#include "base/image.h"
#include "base/sample_buffer.h"
#include "color/curve.h"

namespace fathomly {

// n x n x n points of three single-precision values, indexed [red][green][blue][channel].
struct Lattice {
  int n = 65;
  // n^3 * 3. A batch builds one lattice per file, so the values live in
  // sample storage, whose freed blocks wait for the next one; a resize that
  // gives no value leaves the new values unset for their builder to write.
  std::vector<float, SampleAllocator<float>> values;
  float& at(int r, int g, int b, int c) { return values[((static_cast<std::size_t>(r) * n + g) * n + b) * 3 + c]; }
  float at(int r, int g, int b, int c) const { return values[((static_cast<std::size_t>(r) * n + g) * n + b) * 3 + c]; }
};

// The lattice of the correction's model: the standard color-recovery lattice,
// or make_water_cube of the profile's physical correction. Made whatever the
// correction's method; only a lattice correction needs it.
Lattice make_recovery_cube(const Correction& correction);

// What carries a correction, as its method says: the curves or the lattice.
using Transform = std::variant<Curve, Lattice>;
Transform make_transform(const Correction& correction);

// Trilinear application to `pixels` RGB pixels. T = uint8_t or uint16_t; any
// other type fails with ValueError "Color recovery requires unsigned 8-bit or 16-bit RGB."
// `input` may equal `output`. A lattice with n < 2 or the wrong number of values
// fails with ValueError.
template <class T>
void apply_cube(const T* input, T* output, std::size_t pixels, const Lattice& cube);
template <class T>
Image<T> apply_cube(const Image<T>& rgb, const Lattice& cube);

// As above with at most `threads` threads (0 = one per core). The result does not
// depend on the number of threads.
template <class T>
void apply_cube(const T* input, T* output, std::size_t pixels, const Lattice& cube, unsigned threads);

// One lattice applied to the blocks of an image in turn, each as apply_cube
// would: for 8-bit samples, the colors met in one block are remembered for
// the next, so later blocks go faster. The lattice must outlive the applier
// and stay unchanged while it is used.
class CubeApplier {
 public:
  // At most `threads` threads per block (0 = one per core).
  explicit CubeApplier(const Lattice& cube, unsigned threads = 0);

  // As apply_cube(input, output, pixels, cube, threads).
  template <class T>
  void operator()(const T* input, T* output, std::size_t pixels) const;

 private:
  const Lattice* cube_;
  unsigned threads_;
  std::uint64_t application_;  // names the colors remembered for this applier
};

// Whether apply_cube may take two pixels at a time in 256-bit vectors where
// the processor has AVX2 (allowed by default). The output is the same either
// way; tests turn it off to check the 128-bit path on such processors.
void allow_wide_lattice_vectors(bool allowed);

// Whether apply_cube and CubeApplier may remember the result of each 8-bit
// color met (allowed by default). The output is the same either way; tests
// turn it off to check the remembered results against the lattice's.
void allow_color_memo(bool allowed);

// A corrected copy of `rgb`: the curve or the lattice, as the correction's method says.
Image8 apply_correction(const Image8& rgb, const Correction& correction);

}  // namespace fathomly
