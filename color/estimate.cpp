/*
 * Builds one correction profile from 8-bit RGB frames. Each frame is reduced to a FrameStats,
 * taken from every third pixel, and to a green-cast amount; the two run as independent parallel
 * tasks. estimate then takes the per-channel median of each statistic across frames, so a single
 * odd frame among several moves it little. From those medians it derives the red deficit, the
 * color diversity and the spread of red, and from these the gains, tone settings, confidence,
 * warnings, cast and recovery capacity.
 */
#include "color/estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/errors.h"
#include "color/bands.h"
#include "color/green_cast.h"
#include "color/numeric.h"

namespace fathomly {
namespace {

using numeric::clamp;

// With fewer valid samples than this, the statistics use every sampled pixel instead, so dark or
// blown-out frames still yield numbers.
constexpr std::size_t kMinWorkingSet = 64;

// Statistics of one frame, in single precision.
struct FrameStats {
  std::array<float, 3> high{};  // 80th percentile per channel of the working set
  std::array<float, 3> low{};   // 10th percentile
  std::array<float, 3> mean{};
  float diversity = 0.0f;         // mean over channels of the chromaticity standard deviation
  std::array<float, 3> levels{};  // 1st, 50th and 99th luma percentiles of all samples
};

// Sample values are 8-bit levels, so the channel percentiles come from
// histograms: the value at a rank is a level scaled to 0..1.
float percentile_of_histogram(const std::array<std::uint32_t, 256>& hist, std::size_t n, double p,
                              const std::array<float, 256>& level) {
  // Linear interpolation between ranks: n = 10 at p = 10 gives h = 0.9, so the result is the
  // rank-0 level plus 0.9 of the step to the rank-1 level. n = 11 at p = 80 lands exactly on rank
  // 8.
  const double h = static_cast<double>(n - 1) * p / 100.0;
  const auto k = static_cast<std::size_t>(std::floor(h));
  auto value_at = [&](std::size_t rank) {
    std::size_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen > rank) return level[v];
    }
    return level[255];
  };
  const float low = value_at(k);
  if (h == static_cast<double>(k) || k + 1 >= n) return low;
  const float high = value_at(k + 1);
  return static_cast<float>(static_cast<double>(low) +
                            (h - static_cast<double>(k)) * (static_cast<double>(high) - static_cast<double>(low)));
}

FrameStats frame_stats(const Image8& frame) {
  static const std::array<float, 256> level = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
    return t;
  }();

  const std::uint8_t* px = frame.data.data();
  // A stride of 9 bytes is three pixels, and the count rounds up: 7 pixels give samples at 0, 3
  // and 6.
  const std::size_t samples = (frame.pixel_count() + 2) / 3;  // pixels 0, 3, 6, ... in row-major order
  std::vector<float> luma(samples);
  std::vector<std::uint8_t> valid(samples);
  std::size_t valid_count = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::uint8_t* p = px + 9 * s;
    const float r = level[p[0]], g = level[p[1]], b = level[p[2]];
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    luma[s] = y;
    // Near-black, near-white and nearly clipped pixels carry little color, so they are not valid.
    valid[s] = (y > 0.035f && y < 0.92f && std::max({r, g, b}) < 0.985f) ? 1 : 0;
    valid_count += valid[s];
  }
  const bool valid_only = valid_count >= kMinWorkingSet;
  const std::size_t n = valid_only ? valid_count : samples;

  std::array<std::array<std::uint32_t, 256>, 3> hist{};
  std::array<double, 3> chroma_sum{}, chroma_squares{};
  for (std::size_t s = 0; s < samples; ++s) {
    if (valid_only && !valid[s]) continue;
    const std::uint8_t* p = px + 9 * s;
    ++hist[0][p[0]];
    ++hist[1][p[1]];
    ++hist[2][p[2]];
    const float r = level[p[0]], g = level[p[1]], b = level[p[2]];
    // Chromaticity is each channel's share of r + g + b; the 0.02 floor keeps near-black pixels
    // from dividing by almost nothing.
    const float total = std::max(r + g + b, 0.02f);
    const float c[3] = {r / total, g / total, b / total};
    for (int ch = 0; ch < 3; ++ch) {
      chroma_sum[ch] += c[ch];
      chroma_squares[ch] += static_cast<double>(c[ch]) * c[ch];
    }
  }

  FrameStats st;
  double diversity = 0.0;
  for (int ch = 0; ch < 3; ++ch) {
    st.high[ch] = percentile_of_histogram(hist[ch], n, 80.0, level);
    st.low[ch] = percentile_of_histogram(hist[ch], n, 10.0, level);
    double sum = 0.0;
    for (int v = 0; v < 256; ++v) sum += static_cast<double>(hist[ch][v]) * level[v];
    st.mean[ch] = static_cast<float>(sum / static_cast<double>(n));
    const double mean_c = chroma_sum[ch] / static_cast<double>(n);
    const double variance = std::max(0.0, chroma_squares[ch] / static_cast<double>(n) - mean_c * mean_c);
    diversity += static_cast<float>(std::sqrt(variance));
  }
  st.diversity = static_cast<float>(diversity / 3.0);

  float levels[3];
  // Luma percentiles use every sampled pixel, valid or not, so the black and white points see the
  // full range.
  numeric::quantiles(luma, {1.0, 50.0, 99.0}, 100.0, levels);
  st.levels = {levels[0], levels[1], levels[2]};
  return st;
}

double median_of(const std::vector<FrameStats>& stats, float (*field)(const FrameStats&)) {
  std::vector<double> values;
  values.reserve(stats.size());
  for (const FrameStats& s : stats) values.push_back(field(s));
  return numeric::median(values);
}

// Divides by the count, not count − 1; the only caller passes at least two values.
double population_sd(const std::vector<double>& values) {
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

}  // namespace

Profile estimate(const std::vector<Image8>& frames) {
  // A frame without pixels contributes no samples; it is left out rather than
  // turned into statistics of nothing.
  std::vector<const Image8*> usable;
  for (const Image8& frame : frames) {
    if (frame.channels != 3 || frame.data.size() < frame.pixel_count() * 3)
      throw ValueError("Color estimation requires 8-bit RGB frames.");
    if (frame.pixel_count() > 0) usable.push_back(&frame);
  }
  if (usable.empty()) throw ValueError("No usable image samples were found.");

  // Each frame's statistics and its green-cast amount are independent tasks,
  // shared out over the cores.
  std::vector<FrameStats> stats(usable.size());
  std::vector<double> green_amounts(usable.size());
  bands::run(2 * usable.size(), 1, 0, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      // Task 2f computes frame f's statistics and task 2f + 1 its green-cast amount, so each task
      // writes its own slot.
      const Image8& frame = *usable[task / 2];
      if (task % 2 == 0)
        stats[task / 2] = frame_stats(frame);
      else
        green_amounts[task / 2] = frame_green_cast(frame);
    }
  });

  std::array<double, 3> high{}, low{}, mean{}, levels{};
  for (int c = 0; c < 3; ++c) {
    std::vector<double> h, l, m, lv;
    for (const FrameStats& s : stats) {
      h.push_back(s.high[c]);
      l.push_back(s.low[c]);
      m.push_back(s.mean[c]);
      lv.push_back(s.levels[c]);
    }
    high[c] = numeric::median(h);
    low[c] = numeric::median(l);
    mean[c] = numeric::median(m);
    levels[c] = numeric::median(lv);
  }
  const double diversity = median_of(stats, [](const FrameStats& s) { return s.diversity; });

  // The deficit is how far red's mean falls below the stronger of green and blue, relative to that
  // channel: means 0.2, 0.4, 0.5 give (0.5 − 0.2) / 0.5 = 0.6. The amount is full at a deficit of
  // 0.45 and is scaled by reliability, which never drops below 0.3.
  const double cool = std::max(mean[1], mean[2]);
  const double deficit = clamp((cool - mean[0]) / std::max(cool, 0.02), 0.0, 1.0);
  const double reliability = clamp(diversity / 0.055, 0.3, 1.0);
  // Red's spread between its 10th and 80th percentiles; a spread of 0.1 or more counts as red
  // detail remaining.
  const double red_signal = clamp((high[0] - low[0]) / 0.1, 0.0, 1.0);
  const double amount = clamp(deficit / 0.45, 0.0, 1.0) * reliability;

  Profile profile;
  const double brightest = std::max({high[0], high[1], high[2]});
  // Each gain lifts its channel's 80th percentile toward the brightest channel's, capped and
  // blended with 1 by the amount. With highs 0.3, 0.6, 0.7, red_signal 1 and amount 0.5, red's raw
  // 2.33 gives a gain of 1 + 1.33 × 0.5 ≈ 1.67.
  const std::array<double, 3> caps{1.25 + 1.55 * red_signal, 1.8, 1.4};
  double peak = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double raw = brightest / std::max(high[c], 0.035);
    profile.gains[c] = 1.0 + (std::min(raw, caps[c]) - 1.0) * amount;
    peak = std::max(peak, high[c] * profile.gains[c]);
  }
  // All gains are scaled together, keeping their ratios, but by at most 10 %: a peak of 1.1 asks
  // for 0.855 and gets 0.9.
  if (peak > 0.94) {
    const double scale = std::max(0.9, 0.94 / peak);
    for (double& g : profile.gains) g *= scale;
  }

  // Gamma rises from 0.9 with the median luma and reaches 1 at a median of about 0.45.
  profile.gamma = clamp(0.9 + 0.22 * levels[1], 0.9, 1.0);
  profile.black = std::min(0.35 * levels[0], 0.025);
  profile.white = std::max(0.94, levels[2]);

  // Variation is the largest, over channels, of the spread across frames of each frame's mean
  // chromaticity; a single frame has none.
  profile.variation = 0.0;
  if (stats.size() > 1) {
    std::array<std::vector<double>, 3> signature;
    for (const FrameStats& s : stats) {
      const double total = std::max(static_cast<double>(s.mean[0]) + s.mean[1] + s.mean[2], 0.02);
      for (int c = 0; c < 3; ++c) signature[c].push_back(s.mean[c] / total);
    }
    for (int c = 0; c < 3; ++c) profile.variation = std::max(profile.variation, population_sd(signature[c]));
  }

  profile.confidence = (reliability > 0.8 && red_signal > 0.6) ? Confidence::Good : Confidence::Limited;

  std::string warning;
  auto add = [&warning](const char* sentence) {
    if (!warning.empty()) warning += ' ';
    warning += sentence;
  };
  if (deficit > 0.5 && red_signal < 0.4) add("Very little red detail remains; correction is intentionally limited.");
  if (reliability < 0.65) add("Few distinct colors detected; check the preview before exporting.");
  if (profile.variation > 0.055) add("Color changes across this clip. A single conservative profile will be used.");
  profile.warning = warning;

  if (deficit < 0.12)
    profile.cast = Cast::Neutral;
  else if (mean[1] > 1.08 * mean[2])
    profile.cast = Cast::Green;
  else
    profile.cast = Cast::BlueCyan;

  // Unlike reliability, the diversity factor here may fall to 0, and red detail only scales
  // capacity between 0.15 and 1.
  profile.recovery_capacity =
      clamp(deficit / 0.55, 0.0, 1.0) * clamp(diversity / 0.055, 0.0, 1.0) * (0.15 + 0.85 * red_signal);
  profile.green_cast = green_cast_across_frames(std::move(green_amounts));
  return profile;
}

}  // namespace fathomly
