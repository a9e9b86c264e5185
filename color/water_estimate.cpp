#include "color/water_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/errors.h"
#include "color/estimate.h"
#include "color/numeric.h"
#include "color/srgb.h"

namespace fathomly {
namespace {

using numeric::clamp;

// The constants below were chosen on two synthetic scenes (a chart on grey, a
// sandy reef) in three waters (open ocean, tropical, green coastal) at 2, 5 and
// 10 m, and the regional bound on the gate on the benchmark's tuning families;
// tools/waterbench reports them apart from its held-out families.

// Fraction of the darkest values that stand for each channel's veil.
constexpr double kDarkFraction = 0.01;
// Linear level the darkest tones keep after the veil is removed (sRGB 39).
constexpr double kDarkLevel = 0.02;
// Largest gain of one channel relative to the least attenuated one.
constexpr double kGainCap = 32.0;
// Brightness regained by the least attenuated channel: its gain is the red
// gain raised to this power, the typical ratio of the least attenuated
// channel's attenuation to red's excess over it in natural waters (about 0.1
// in clear ocean, 0.5 in green coastal water).
constexpr double kExposurePower = 0.35;
constexpr double kExposureCap = 3.0;
// The brightest samples (this quantile of the largest channel) stay below this level.
constexpr double kBrightQuantile = 0.995;
constexpr double kBrightLimit = 0.95;
// Veil lead of green or blue over red in the darkest tones, encoded 0..1:
// no correction at or below the first, the full correction from the second.
// Shadows in air lead by less than 0.015.
constexpr double kVeilLeadNone = 0.03, kVeilLeadFull = 0.08;
// The grid of regions whose typical veil lead bounds the frame's, the fewest
// pixels a region needs to count, and the least spread of its luma codes (1st
// to 99th percentile): a region without texture, such as open water or a sky,
// is one color throughout and shows no shadows whose veil could be judged.
constexpr std::size_t kRegions = 4;
constexpr std::size_t kRegionPixels = 256;
constexpr int kRegionTexture = 12;
// Luma range (1st to 99th percentile, encoded 0..1) below which a frame is
// too flat to judge, and from which it is fully trusted.
constexpr double kFlatRange = 0.015, kTrustedRange = 0.05;
// Chroma raised by at most this factor where the gain cap held red back.
constexpr double kSaturationCap = 1.2;
constexpr double kSaturationPower = 0.25;
// The balance the channels' mean signals are given: a natural scene in air
// (sand, rock, coral, fish) averages warmer than grey, so the restored means
// stand in the ratio 1 + kWarm : 1 : 1 - kWarm rather than 1 : 1 : 1.
constexpr double kWarm = 0.2;
// Open water holds no object: its pixels are the veil alone, whose red stands
// above red's darkest value by less than kOpenWaterRed of what green or blue
// stands above theirs (in linear light; an object 10 m away in clear ocean
// still keeps about 0.03), while green or blue stands at least kOpenWaterLead
// codes above its own darkest value. They take no part in the balance unless
// fewer than kOpenWaterKeep of the samples would remain.
constexpr float kOpenWaterRed = 0.02f;
constexpr int kOpenWaterLead = 12;
constexpr double kOpenWaterKeep = 0.1;
// Samples for the means: every pixel up to this count, a regular thinning above.
constexpr std::size_t kSampleBudget = std::size_t{1} << 17;
// Codes at or above this in any channel are clipped and tell nothing of the water.
constexpr int kClippedCode = 250;
// Spread of the frames' color signatures above which a clip's colors are said
// to change (the standard profile's `variation` and limit).
constexpr double kVariationLimit = 0.055;

using Histogram = std::array<std::uint64_t, 256>;

// Position of the sample at fraction q of n counted values, interpolated
// between the two nearest ranks, mapped through `value`.
double histogram_quantile(const Histogram& hist, std::uint64_t n, double q, const std::array<float, 256>& value) {
  const double h = static_cast<double>(n - 1) * q;
  const auto k = static_cast<std::uint64_t>(std::floor(h));
  auto at = [&](std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen > rank) return static_cast<double>(value[v]);
    }
    return static_cast<double>(value[255]);
  };
  const double low = at(k);
  if (k + 1 >= n) return low;
  return low + (h - static_cast<double>(k)) * (at(k + 1) - low);
}

double smooth(double low, double high, double v) {
  const double t = clamp((v - low) / (high - low), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The luma code of a pixel: 0.2126 r + 0.7152 g + 0.0722 b rounded half up,
// in single precision, each product taken from a table of all 256 levels (the
// same rounded products as multiplying, without three conversions a pixel).
class LumaCodes {
 public:
  LumaCodes() {
    for (int v = 0; v < 256; ++v) {
      red_[v] = 0.2126f * static_cast<float>(v);
      green_[v] = 0.7152f * static_cast<float>(v);
      blue_[v] = 0.0722f * static_cast<float>(v);
    }
  }
  int operator()(const std::uint8_t* p) const {
    return static_cast<int>(red_[p[0]] + green_[p[1]] + blue_[p[2]] + 0.5f);
  }

 private:
  std::array<float, 256> red_{}, green_{}, blue_{};
};

// The code at fraction q of the n counted values: the smallest code with more
// than floor(q (n - 1)) values at or below it.
int code_at_rank(const Histogram& hist, double q, std::uint64_t n) {
  const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(n - 1));
  int code = 0;
  for (std::uint64_t seen = hist[0]; code < 255 && seen <= rank;) seen += hist[++code];
  return code;
}

// The median, over the regions of a REGIONS x REGIONS grid on each frame, of
// `lead_of` the mean linear color of the region's darkest kDarkFraction of
// pixels by luma; regions of fewer than kRegionPixels pixels, and regions
// whose luma codes spread less than kRegionTexture, take no part.
// Infinity when no region qualifies (the frame-wide lead then decides alone).
template <class Lead>
double regional_lead(const std::vector<Image8>& frames, const LumaCodes& luma_code, const Lead& lead_of) {
  const std::array<float, 256>& linear = srgb8_to_linear();
  std::vector<double> leads;
  for (const Image8& frame : frames) {
    if (frame.channels != 3 || frame.data.size() < frame.pixel_count() * 3) continue;
    const auto w = static_cast<std::size_t>(frame.width), h = static_cast<std::size_t>(frame.height);
    for (std::size_t ry = 0; ry < kRegions; ++ry)
      for (std::size_t rx = 0; rx < kRegions; ++rx) {
        const std::size_t x0 = rx * w / kRegions, x1 = (rx + 1) * w / kRegions;
        const std::size_t y0 = ry * h / kRegions, y1 = (ry + 1) * h / kRegions;
        const std::size_t pixels = (x1 - x0) * (y1 - y0);
        if (pixels < kRegionPixels) continue;
        Histogram hist{};
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x) ++hist[luma_code(frame.data.data() + 3 * (y * w + x))];
        const int dark_code = code_at_rank(hist, kDarkFraction, pixels);
        if (code_at_rank(hist, 1.0 - kDarkFraction, pixels) - dark_code < kRegionTexture) continue;
        std::array<double, 3> dark{};
        std::uint64_t n = 0;
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x) {
            const std::uint8_t* p = frame.data.data() + 3 * (y * w + x);
            if (luma_code(p) > dark_code) continue;
            for (int c = 0; c < 3; ++c) dark[c] += linear[p[c]];
            ++n;
          }
        for (double& v : dark) v /= static_cast<double>(std::max<std::uint64_t>(n, 1));
        leads.push_back(lead_of(dark));
      }
  }
  if (leads.empty()) return std::numeric_limits<double>::infinity();
  return numeric::median(leads);
}

// The correction with what the estimate saw of the frames.
struct Estimate {
  WaterProfile water;
  bool flat = true;        // too little tonal range (or too few samples) to be trusted fully
  bool held_back = false;  // the gain cap kept red below what the frames call for
};

Estimate estimate_frames(const std::vector<Image8>& frames) {
  if (frames.empty()) throw ValueError("No usable image samples were found.");
  Estimate result;
  const std::array<float, 256>& linear = srgb8_to_linear();
  static const std::array<float, 256> level = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
    return t;
  }();

  static const LumaCodes luma_code;

  // Histograms of each channel and of luma over every pixel of every frame.
  std::array<Histogram, 3> hist{};
  Histogram luma_hist{};
  std::uint64_t count = 0;
  for (const Image8& frame : frames) {
    if (frame.channels != 3 || frame.data.size() < frame.pixel_count() * 3) continue;
    const std::uint8_t* p = frame.data.data();
    for (std::size_t i = 0; i < frame.pixel_count(); ++i, p += 3) {
      ++hist[0][p[0]];
      ++hist[1][p[1]];
      ++hist[2][p[2]];
      ++luma_hist[luma_code(p)];
    }
    count += frame.pixel_count();
  }
  if (count == 0) return result;

  // Each channel's darkest values: the veil plus the darkest objects' own light.
  std::array<double, 3> low{};
  for (int c = 0; c < 3; ++c) low[c] = histogram_quantile(hist[c], count, kDarkFraction, linear);
  const double luma_range =
      histogram_quantile(luma_hist, count, 0.99, level) - histogram_quantile(luma_hist, count, 0.01, level);

  // Water shows in the darkest tones, whose veil is green or blue, never red.
  // The darkest pixels by luma are taken together, not the darkest of each
  // channel, which may be different objects of strong color.
  const int dark_code = code_at_rank(luma_hist, kDarkFraction, count);
  std::array<double, 3> shadow{};
  std::uint64_t shadow_count = 0;
  for (const Image8& frame : frames) {
    if (frame.channels != 3 || frame.data.size() < frame.pixel_count() * 3) continue;
    const std::uint8_t* p = frame.data.data();
    for (std::size_t i = 0; i < frame.pixel_count(); ++i, p += 3) {
      if (luma_code(p) > dark_code) continue;
      for (int c = 0; c < 3; ++c) shadow[c] += linear[p[c]];
      ++shadow_count;
    }
  }
  for (double& v : shadow) v /= static_cast<double>(std::max<std::uint64_t>(shadow_count, 1));
  const auto lead_of = [](const std::array<double, 3>& dark) {
    return linear_to_srgb(std::max(dark[1], dark[2])) - linear_to_srgb(dark[0]);
  };
  // Water veils the whole frame; a dark blue or green object veils only its
  // own part. The lead of the frame's darkest tones counts as far as the
  // typical region shows it too.
  const double veil_lead = std::min(lead_of(shadow), regional_lead(frames, luma_code, lead_of));
  const double amount = smooth(kVeilLeadNone, kVeilLeadFull, veil_lead) * smooth(kFlatRange, kTrustedRange, luma_range);
  result.flat = luma_range < kTrustedRange;
  if (amount <= 0.0) return result;

  // What remains of each channel above its darkest values, on unclipped
  // samples: every stride-th pixel, visited twice below in the same order.
  const std::size_t stride = std::max<std::size_t>(1, (count + kSampleBudget - 1) / kSampleBudget);
  const std::array<float, 3> darkest{static_cast<float>(low[0]), static_cast<float>(low[1]),
                                     static_cast<float>(low[2])};
  std::array<int, 3> low_code{};
  for (int c = 0; c < 3; ++c) low_code[c] = static_cast<int>(std::lround(linear_to_srgb(low[c]) * 255.0));
  const auto for_each_signal = [&](const auto& visit) {
    for (const Image8& frame : frames) {
      if (frame.channels != 3 || frame.data.size() < frame.pixel_count() * 3) continue;
      for (std::size_t i = 0; i < frame.pixel_count(); i += stride) {
        const std::uint8_t* p = frame.data.data() + 3 * i;
        if (std::max({p[0], p[1], p[2]}) >= kClippedCode) continue;
        const float red = linear[p[0]] - darkest[0];
        const float cool = std::max(linear[p[1]] - darkest[1], linear[p[2]] - darkest[2]);
        const bool open_water =
            red < kOpenWaterRed * cool && std::max(p[1] - low_code[1], p[2] - low_code[2]) >= kOpenWaterLead;
        visit(std::max(0.0f, linear[p[0]] - darkest[0]), std::max(0.0f, linear[p[1]] - darkest[1]),
              std::max(0.0f, linear[p[2]] - darkest[2]), open_water);
      }
    }
  };
  // Attenuation relative to the least attenuated channel: each channel's mean
  // signal over what is not open water, which a scene of varied colors would
  // show in the balance kWarm gives (grey world, leaning warm).
  std::size_t n = 0, all_n = 0;
  std::array<double, 3> sums{}, all_sums{};
  for_each_signal([&](float r, float g, float b, bool open_water) {
    all_sums[0] += r;
    all_sums[1] += g;
    all_sums[2] += b;
    ++all_n;
    if (open_water) return;
    sums[0] += r;
    sums[1] += g;
    sums[2] += b;
    ++n;
  });
  if (static_cast<double>(n) < kOpenWaterKeep * static_cast<double>(all_n)) {
    sums = all_sums;
    n = all_n;
  }
  if (n < 16) {
    result.flat = true;
    return result;
  }
  const std::array<double, 3> balance{1.0 + kWarm, 1.0, 1.0 - kWarm};
  std::array<double, 3> gains{};
  for (int c = 0; c < 3; ++c) gains[c] = balance[c] / std::max(sums[c] / static_cast<double>(n), 1e-5);
  const double smallest = std::min({gains[0], gains[1], gains[2]});
  for (double& g : gains) g /= smallest;
  const double wanted = std::max({gains[0], gains[1], gains[2]});
  result.held_back = wanted > kGainCap;
  for (double& g : gains) g = std::min(g, kGainCap);

  // Overall level: the least attenuated channel regains what red's deficit
  // suggests, as far as the brightest samples stay below white.
  double exposure = clamp(std::pow(gains[0], kExposurePower), 1.0, kExposureCap);
  std::vector<float> brightest;
  brightest.reserve(n);
  for_each_signal([&](float r, float g, float b, bool) {
    brightest.push_back(static_cast<float>(std::max({gains[0] * r, gains[1] * g, gains[2] * b})));
  });
  float top[1];
  numeric::quantiles(brightest, {kBrightQuantile}, 1.0, top);
  if (top[0] > 0.0f) exposure = std::min(exposure, (kBrightLimit - kDarkLevel) / top[0]);

  // Chroma: what the capped gains leave of the strongest colors is raised a little.
  const double saturation = clamp(std::pow(wanted / std::max(gains[0], 1.0), kSaturationPower), 1.0, kSaturationCap);

  // The darkest values map to the dark level; the veil is what lies below them.
  // A frame with less evidence of water gets a correction nearer to none.
  WaterProfile& water = result.water;
  water.amount = amount;
  water.saturation = 1.0 + (saturation - 1.0) * amount;
  for (int c = 0; c < 3; ++c) {
    const double gain = exposure * gains[c];
    water.gains[c] = std::pow(gain, amount);
    water.veil[c] = std::max(0.0, low[c] - kDarkLevel / gain) * amount;
  }
  return result;
}

}  // namespace

WaterProfile estimate_water(const std::vector<Image8>& frames) { return estimate_frames(frames).water; }

WaterModel estimate_water_model(const std::vector<Image8>& frames, double variation) {
  const Estimate estimate = estimate_frames(frames);
  WaterModel model;
  model.water = estimate.water;
  std::string& warning = model.warning;
  auto add = [&warning](const char* sentence) {
    if (!warning.empty()) warning += ' ';
    warning += sentence;
  };
  if (estimate.held_back) add("Very little red detail remains; correction is intentionally limited.");
  if (estimate.flat) add("Few distinct colors detected; check the preview before exporting.");
  if (variation > kVariationLimit) add("Color changes across this clip. A single conservative profile will be used.");
  model.confidence = estimate.flat || estimate.held_back ? Confidence::Limited : Confidence::Good;
  return model;
}

Profile estimate_both(const std::vector<Image8>& frames) {
  Profile profile = estimate(frames);
  profile.physical = estimate_water_model(frames, profile.variation);
  return profile;
}

}  // namespace fathomly
