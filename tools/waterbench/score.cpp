/*
 * Scores a rendered frame against its scene in air. The frame's 8-bit codes are turned into linear
 * light and averaged over BLOCK x BLOCK blocks. Each block's mean is compared in Lab with the
 * scene's mean radiance for the same block, and the results feed the difference, chroma and
 * strobe-subject means. Chart patches are then scored against the chart's published values.
 */
#include "tools/waterbench/score.h"

#include <array>
#include <cmath>

#include "color/srgb.h"
#include "tools/waterbench/color_difference.h"

namespace fathomly::waterbench {

Score score(const Image8& frame, const Scene& scene) {
  const auto& lin = srgb8_to_linear();
  Score s;
  double chroma_out = 0.0, chroma_true = 0.0, subject_sum = 0.0;
  std::size_t blocks = 0, subject_blocks = 0;
  // Only whole blocks count: with a height of 540, 67 block rows fit and the last 4 pixel rows are
  // ignored.
  for (int by = 0; by + BLOCK <= scene.height; by += BLOCK)
    for (int bx = 0; bx + BLOCK <= scene.width; bx += BLOCK) {
      std::array<double, 3> got{}, want{};
      bool open = false, lit = true;
      for (int y = by; y < by + BLOCK; ++y)
        for (int x = bx; x < bx + BLOCK; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * scene.width + x;
          // A single infinite-range pixel marks the whole block as open water.
          open = open || std::isinf(scene.range[i]);
          lit = lit && scene.lit[i] != 0;
          for (int c = 0; c < 3; ++c) {
            got[c] += lin[frame.at(y, x, c)];
            want[c] += scene.radiance[3 * i + c];
          }
        }
      if (open) continue;
      constexpr double n = BLOCK * BLOCK;
      const Lab a = lab_from_linear({want[0] / n, want[1] / n, want[2] / n});
      const Lab b = lab_from_linear({got[0] / n, got[1] / n, got[2] / n});
      const double de = ciede2000(a, b);
      s.difference += de;
      // Blocks are picked by their chroma in air, so a tinted frame cannot add or drop blocks.
      if (chroma(a) >= COLORED) {
        chroma_true += chroma(a);
        chroma_out += chroma(b);
      }
      ++blocks;
      if (lit) {
        subject_sum += de;
        ++subject_blocks;
      }
    }
  if (blocks > 0) s.difference /= static_cast<double>(blocks);
  s.chroma_ratio = chroma_true > 0.0 ? chroma_out / chroma_true : 1.0;
  if (subject_blocks > 0) s.subject = subject_sum / static_cast<double>(subject_blocks);
  if (scene.has_chart) {
    for (std::size_t p = 0; p < 24; ++p) {
      const Rect& r = scene.patches[p];
      std::array<double, 3> sum{};
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += lin[frame.at(y, x, c)];
      const double count = static_cast<double>((r.x1 - r.x0) * (r.y1 - r.y0));
      const auto& v = CHART[p].srgb;
      // Each patch's reference is taken from its gamma-encoded chart value, not from the scene's
      // radiance. Dividing by 24 makes the sum a mean.
      s.chart += ciede2000(lab_from_srgb({v[0] / 255.0, v[1] / 255.0, v[2] / 255.0}),
                           lab_from_linear({sum[0] / count, sum[1] / count, sum[2] / count})) /
                 24.0;
    }
  }
  return s;
}

}  // namespace fathomly::waterbench
