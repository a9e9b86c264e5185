#pragma once
// Synthetic scenes with a 24-patch chart, and light through water.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/image.h"

namespace fathomly::waterbench {

// The 24 patches of the common color chart, row by row, as their commonly
// published 8-bit sRGB values; the last row holds the six neutrals.
struct ChartPatch {
  const char* name;
  std::array<std::uint8_t, 3> srgb;
};
extern const std::array<ChartPatch, 24> CHART;
inline bool is_grey_patch(std::size_t index) { return index >= 18; }

struct Rect {
  int x0, y0, x1, y1;  // half-open
};

// A scene as linear-light radiance with a distance per pixel.
struct Scene {
  std::string name;
  int width = 720, height = 540;
  std::vector<float> radiance;  // width x height x 3, linear sRGB, 0..1
  // Distance of each pixel as a multiple of the scene's distance; infinity for open water.
  std::vector<float> range;
  // 1 where a strobe lights the pixel with white light from close by: its
  // light crosses STROBE_PATH metres of water whatever the scene's distance.
  std::vector<std::uint8_t> lit;
  bool has_chart = false;
  std::array<Rect, 24> patches{};  // where each chart patch is measured (its inner area), with has_chart
};

// Metres of water the strobe's light crosses to a lit subject and back.
constexpr double STROBE_PATH = 0.6;

// "chart-grey": the chart alone on a grey wall. "reef-sand": sand, rocks with
// their shadows, corals, sponges and a fish, a reef wall behind, the chart among
// them. "reef-open": another reef with open water above it. "rocky": dark rock,
// seaweed and urchins with a smaller chart. "strobe-chart": the reef with open
// water, its chart lit by a strobe.
//
// Families whose statistics differ from those: "open-water" (mostly open water
// over a strip of reef, a few fish in the blue), "sand-flat" (sand nearly
// everywhere), "dark-reef" (dark rock and crevices with few bright surfaces),
// "close-up" (one sponge filling the frame), "strobe-lit" (a strobe-lit coral
// head and fish before blue water and a distant reef) and "depth-slope" (a reef
// slope from 0.4 times the distance at the bottom to twice it at the top, so near things are less tinted than far
// ones).
Scene make_scene(const std::string& name);
std::vector<std::string> scene_names();

// Light through water per channel (red, green, blue): the scene's radiance J at
// distance d reaches the camera as I = J e^(-beta d) + B (1 - e^(-beta d)).
struct Water {
  std::string name;
  std::array<double, 3> beta;         // attenuation per metre
  std::array<double, 3> backscatter;  // B, linear light
};
std::vector<Water> waters();

// The 8-bit sRGB frame the camera records at `distance` metres, with sensor-like
// noise of about one level; `water` null renders the scene in air.
Image8 render(const Scene& scene, const Water* water, double distance, unsigned seed);

}  // namespace fathomly::waterbench
