/*
 * Turns a file's correction into a 3D grading LUT and writes it as a .cube file. make_grading_lut
 * resamples whichever transform make_transform yields, a full lattice or per-channel curves, onto
 * a 33- or 65-point grid. lut_title builds the file's ASCII title from the source name and the
 * adjustments. save_lut writes the cube into a work folder beside the destination, then moves it
 * into place or replaces the existing file.
 */
#include "engine/lut_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "branding/branding.h"
#include "color/cube_file.h"
#include "color/curve.h"
#include "engine/grading_lut.h"
#include "engine/words.h"
#include "engine/work_folder.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// The curve's output for the level `x` (0..1) of channel `c`, between its rows.
float curve_at(const Curve& curve, double x, int c) {
  // Maps 0..1 onto the curve's 256 rows. `below` is capped at 254 so that row below + 1 exists: x
  // = 1 gives position 255, below 254 and weight 1, which is exactly the last row.
  const double position = std::clamp(x, 0.0, 1.0) * 255.0;
  const int below = std::min(254, static_cast<int>(position));
  const auto weight = static_cast<float>(position - below);
  const float low = curve[static_cast<std::size_t>(below)][static_cast<std::size_t>(c)];
  const float high = curve[static_cast<std::size_t>(below) + 1][static_cast<std::size_t>(c)];
  return low + (high - low) * weight;
}

// Rounds a fraction to a whole percent: 0.5 gives "50%".
std::string percent_text(double value) { return std::to_string(static_cast<long>(std::lround(value * 100))) + "%"; }

// Printable ASCII, one "_" for each other code point and for a double quote.
std::string ascii_name(const std::string& utf8) {
  std::string out;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes are dropped, so each multi-byte code point leaves only its lead byte,
    // which then becomes a single '_'.
    if ((byte & 0xC0) == 0x80) continue;  // a code point's continuation
    out += byte >= 0x20 && byte <= 0x7e && c != '"' ? c : '_';
  }
  return out;
}

}  // namespace

bool is_lut_size(int size) { return size == 33 || size == 65; }

Lattice make_grading_lut(const Correction& correction, int size) {
  if (!is_lut_size(size)) throw ValueError("A LUT has 33 or 65 points per axis.");
  // The lattice's points at every (64 / (size - 1))th coordinate, or the
  // curves between their rows at the grid's levels.
  struct Resample {
    int size;
    Lattice operator()(const Lattice& full) const {
      Lattice out = empty();
      // For a 65-point lattice the step is 2 at 33 points and 1 at 65, so every output point is an
      // exact lattice point with no interpolation.
      const int step = (full.n - 1) / (size - 1);
      for (int r = 0; r < size; ++r)
        for (int g = 0; g < size; ++g)
          for (int b = 0; b < size; ++b)
            for (int c = 0; c < 3; ++c) out.at(r, g, b, c) = full.at(r * step, g * step, b * step, c);
      return out;
    }
    Lattice operator()(const Curve& curve) const {
      Lattice out = empty();
      const auto n = static_cast<std::size_t>(size);
      // Each axis depends only on its own channel's curve, so the levels are computed once per
      // index. Point (r, g, b) then takes red from level r, green from level g and blue from level
      // b.
      std::vector<std::array<float, 3>> levels(n);
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
          levels[i][static_cast<std::size_t>(c)] = curve_at(curve, static_cast<double>(i) / (size - 1), c);
      for (int r = 0; r < size; ++r)
        for (int g = 0; g < size; ++g)
          for (int b = 0; b < size; ++b) {
            out.at(r, g, b, 0) = levels[static_cast<std::size_t>(r)][0];
            out.at(r, g, b, 1) = levels[static_cast<std::size_t>(g)][1];
            out.at(r, g, b, 2) = levels[static_cast<std::size_t>(b)][2];
          }
      return out;
    }
    Lattice empty() const {
      Lattice out;
      out.n = size;
      const auto n = static_cast<std::size_t>(size);
      out.values.resize(n * n * n * 3);
      return out;
    }
  };
  // std::visit picks the Resample overload that matches the transform's alternative.
  return std::visit(Resample{size}, make_transform(correction));
}

std::string lut_title(const fs::path& source, const Adjustments& adjustments) {
  // Contrast is shown as a signed whole number: 0.2 gives "+20", -0.1 gives "-10", and 0 gives "0"
  // with no sign.
  const long contrast = std::lround(adjustments.contrast * 100);
  // A recovery of zero or below reads "Off".
  const std::string recovery = adjustments.recovery > 0 ? percent_text(adjustments.recovery) : "Off";
  return std::string(APP_NAME) + ": " + ascii_name(platform::to_utf8(source.filename())) + ", strength " +
         percent_text(adjustments.strength) + ", recovery " + recovery + ", contrast " + (contrast > 0 ? "+" : "") +
         std::to_string(contrast) + ", " + to_text(adjustments.model) + " model";
}

// Appends .cube to the whole file name, keeping the original extension: photo.jpg gives
// photo.jpg.cube.
fs::path default_lut_name(const fs::path& source) {
  fs::path name = source.filename();
  name += ".cube";
  return name;
}

void save_lut(const fs::path& source, const fs::path& destination, const Correction& correction, int size,
              bool replace) {
  const Lattice lut = make_grading_lut(correction, size);
  const std::string name = platform::to_utf8(destination.filename());
  std::error_code ec;
  // Uses symlink_status, so a dangling link at the destination also counts as existing.
  if (!replace && fs::exists(fs::symlink_status(destination, ec)))
    throw FileExistsError("Output already exists: " + name);
  // A bare file name has an empty parent, so the work folder then goes in the current directory.
  const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  // The cube is written inside a work folder in the destination's own folder, and the finished
  // file is then moved rather than written in place.
  WorkFolder temporary(parent, ".lut-");
  const fs::path written = temporary / "lut.cube";
  write_cube_3d(written, lut, lut_title(source, correction.given));
  // Without `replace`, move_into_place installs the file. With it, replace_file overwrites the
  // destination, and any system error it raises is reworded to name the destination.
  if (!replace) {
    move_into_place(written, destination);
    return;
  }
  try {
    platform::replace_file(written, destination);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Could not move " + name + " into place: " + e.code().message() + ".");
  }
}

}  // namespace fathomly
