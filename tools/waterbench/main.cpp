// Measures the correction models on synthetic underwater scenes: each scene is
// rendered through several waters at several distances, corrected by the
// standard model, the physical model and two simple peers, and the chart's
// patches are compared with their true colors (mean CIEDE2000 over all 24
// patches and over the six neutrals, and the ratio of corrected to true chroma).
//
// Usage: fathomly-waterbench [--check] [--tuning] [--detail SCENE/WATER/D]
//   --check   exit with status 1 when the physical model misses a target
//   --tuning  only the cases its constants were chosen on
//   --detail  the physical model's patch by patch colors for one case, e.g. reef-sand/ocean/5
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "color/estimate.h"
#include "color/lattice.h"
#include "color/srgb.h"
#include "color/water_estimate.h"
#include "color/water_lattice.h"
#include "tools/waterbench/color_difference.h"
#include "tools/waterbench/peers.h"
#include "tools/waterbench/scenes.h"

namespace fathomly::waterbench {
namespace {

// The constants of the physical model were chosen on these scenes and waters
// only; every other scene and water is held out.
bool tuning_case(const std::string& scene, const std::string& water) {
  return (scene == "chart-grey" || scene == "reef-sand") &&
         (water == "ocean" || water == "tropical" || water == "coastal");
}

struct Score {
  double all = 0.0, grey = 0.0, chroma_ratio = 0.0;
};

bool g_detail = false;

Score score(const Image8& image, const Scene& scene) {
  const auto& lin = srgb8_to_linear();
  Score s;
  double chroma_out = 0.0, chroma_true = 0.0;
  for (std::size_t p = 0; p < 24; ++p) {
    const Rect& r = scene.patches[p];
    std::array<double, 3> sum{};
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += lin[image.at(y, x, c)];
    const double count = static_cast<double>((r.x1 - r.x0) * (r.y1 - r.y0));
    const Lab got = lab_from_linear({sum[0] / count, sum[1] / count, sum[2] / count});
    const auto& v = CHART[p].srgb;
    const Lab want = lab_from_srgb({v[0] / 255.0, v[1] / 255.0, v[2] / 255.0});
    const double de = ciede2000(want, got);
    if (g_detail)
      std::printf("  %-14s true %6.1f %6.1f %6.1f  got %6.1f %6.1f %6.1f  dE %5.2f\n", CHART[p].name, want.L, want.a,
                  want.b, got.L, got.a, got.b, de);
    s.all += de / 24.0;
    if (is_grey_patch(p)) s.grey += de / 6.0;
    chroma_out += chroma(got);
    chroma_true += chroma(want);
  }
  s.chroma_ratio = chroma_out / chroma_true;
  return s;
}

enum Method { kNone, kStandard, kPhysical, kGreyWorld, kStretch, kInverse, kMethods };
const char* const kMethodNames[kMethods] = {"none", "standard", "physical", "grey-world", "stretch", "inverse"};

struct Row {
  std::string scene, water;
  double distance = 0.0;
  bool tuning = false;
  Score scores[kMethods];
};

std::string g_detail_case;

Row run_case(const Scene& scene, const Water* water, double distance, unsigned seed) {
  const Image8 frame = render(scene, water, distance, seed);
  Row row;
  row.scene = scene.name;
  row.water = water ? water->name : "air";
  row.distance = distance;
  row.tuning = water && tuning_case(scene.name, water->name);
  const Profile profile = estimate({frame});
  const WaterProfile physical = estimate_water({frame});
  row.scores[kNone] = score(frame, scene);
  row.scores[kStandard] = score(apply_correction(frame, profile, Adjustments{}), scene);
  g_detail = g_detail_case == row.scene + "/" + row.water + "/" + std::to_string(static_cast<int>(distance));
  row.scores[kPhysical] = score(apply_cube(frame, make_water_cube(physical, profile, Adjustments{})), scene);
  g_detail = false;
  row.scores[kGreyWorld] = score(grey_world(frame), scene);
  row.scores[kStretch] = score(stretch(frame), scene);
  row.scores[kInverse] = water ? score(exact_inverse(frame, *water, distance), scene) : row.scores[kNone];
  return row;
}

void print_header() {
  std::printf("| scene | water | d (m) |");
  for (int m = 0; m < kMethods; ++m) std::printf(" %s dE all / grey / C |", kMethodNames[m]);
  std::printf("\n|---|---|---|");
  for (int m = 0; m < kMethods; ++m) std::printf("---|");
  std::printf("\n");
}

void print_row(const Row& r) {
  std::printf("| %s%s | %s | %.0f |", r.scene.c_str(), r.tuning ? " (t)" : "", r.water.c_str(), r.distance);
  for (const Score& s : r.scores) std::printf(" %5.2f / %5.2f / %4.2f |", s.all, s.grey, s.chroma_ratio);
  std::printf("\n");
}

Row mean_of(const std::vector<Row>& rows, const char* label) {
  Row mean;
  mean.scene = label;
  mean.water = "-";
  for (const Row& r : rows)
    for (int m = 0; m < kMethods; ++m) {
      mean.scores[m].all += r.scores[m].all / static_cast<double>(rows.size());
      mean.scores[m].grey += r.scores[m].grey / static_cast<double>(rows.size());
      mean.scores[m].chroma_ratio += r.scores[m].chroma_ratio / static_cast<double>(rows.size());
    }
  return mean;
}

}  // namespace
}  // namespace fathomly::waterbench

int main(int argc, char** argv) {
  using namespace fathomly::waterbench;
  bool check = false, tuning_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--detail") == 0 && i + 1 < argc) {
      g_detail_case = argv[++i];
    } else if (std::strcmp(argv[i], "--tuning") == 0) {
      tuning_only = true;
    } else {
      std::fprintf(stderr, "Usage: %s [--check] [--tuning] [--detail SCENE/WATER/D]\n", argv[0]);
      return 2;
    }
  }
  const double distances[] = {2.0, 5.0, 10.0};
  std::vector<Row> water_rows, tuning_rows, held_rows, air_rows;
  unsigned seed = 1;
  print_header();
  for (const std::string& name : scene_names()) {
    const Scene scene = make_scene(name);
    for (const Water& water : waters()) {
      if (tuning_only && !tuning_case(name, water.name)) continue;
      for (double d : distances) {
        Row row = run_case(scene, &water, d, seed++);
        print_row(row);
        water_rows.push_back(row);
        (row.tuning ? tuning_rows : held_rows).push_back(row);
      }
    }
    if (!tuning_only) {
      Row air = run_case(scene, nullptr, 0.0, seed++);
      print_row(air);
      air_rows.push_back(air);
    }
  }
  std::printf("\nMeans over the water cases\n\n");
  print_header();
  if (!tuning_rows.empty()) print_row(mean_of(tuning_rows, "tuning cases"));
  if (!held_rows.empty()) print_row(mean_of(held_rows, "held-out cases"));
  const Row all = mean_of(water_rows, "all water cases");
  print_row(all);

  const Score& phys = all.scores[kPhysical];
  const Score& standard = all.scores[kStandard];
  bool ok = true;
  auto target = [&](bool met, const std::string& text) {
    std::printf("%s %s\n", met ? "met   " : "MISSED", text.c_str());
    ok = ok && met;
  };
  std::printf("\nTargets over all water cases\n");
  char text[200];
  std::snprintf(text, sizeof text, "physical dE %.2f <= 0.6 x standard dE %.2f (%.2f)", phys.all, standard.all,
                0.6 * standard.all);
  target(phys.all <= 0.6 * standard.all, text);
  std::snprintf(text, sizeof text, "physical dE %.2f below grey-world %.2f and stretch %.2f", phys.all,
                all.scores[kGreyWorld].all, all.scores[kStretch].all);
  target(phys.all < all.scores[kGreyWorld].all && phys.all < all.scores[kStretch].all, text);
  std::snprintf(text, sizeof text, "physical chroma ratio %.2f within 0.85..1.15", phys.chroma_ratio);
  target(phys.chroma_ratio >= 0.85 && phys.chroma_ratio <= 1.15, text);
  for (const Row& air : air_rows) {
    std::snprintf(text, sizeof text, "%s in air: physical dE %.2f <= 2", air.scene.c_str(), air.scores[kPhysical].all);
    target(air.scores[kPhysical].all <= 2.0, text);
  }
  return check && !ok ? 1 : 0;
}
