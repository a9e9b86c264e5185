#pragma once
// A correction ready to apply to runs of pixels: the integer table of its
// curves or an applier of its lattice, whichever the correction's method
// built. The exporters and the compare window correct band after band with it.
#include <cstddef>
#include <optional>
#include <variant>

#include "base/correction.h"
#include "color/curve.h"
#include "color/lattice.h"

namespace fathomly {

// T = std::uint8_t or std::uint16_t.
template <class T>
class Corrector {
 public:
  // The lattice runs on at most `threads` threads (0 = one per core); the
  // table spreads over the cores itself.
  explicit Corrector(const Correction& correction, unsigned threads = 0) : transform_(make_transform(correction)) {
    if (const auto* cube = std::get_if<Lattice>(&transform_))
      applier_.emplace(*cube, threads);
    else
      table_ = quantize_lut<T>(std::get<Curve>(transform_));
  }
  Corrector(const Corrector&) = delete;  // the applier refers to the lattice
  Corrector& operator=(const Corrector&) = delete;

  bool uses_lattice() const { return applier_.has_value(); }

  // Corrects `pixels` RGB pixels; `input` may equal `output`.
  void operator()(const T* input, T* output, std::size_t pixels) const {
    if (applier_)
      (*applier_)(input, output, pixels);
    else
      apply_table(input, output, pixels, table_);
  }

 private:
  Transform transform_;
  std::optional<CubeApplier> applier_;  // of the lattice in transform_
  ChannelTable<T> table_;
};

}  // namespace fathomly
