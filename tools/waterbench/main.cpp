// Measures the correction models on synthetic underwater scenes: each scene
// family is rendered through several waters at several distances, corrected by
// the standard model, the physical model and two simple peers, and compared
// with the same scene in air (mean CIEDE2000 over 8 x 8 blocks, the ratio of
// corrected to true chroma, and on strobe-lit scenes the lit subject's own
// difference).
//
// The physical model's constants were chosen on the tuning families only;
// the held-out families, whose statistics differ, check them, and the goals
// are judged on the held-out families.
//
// Usage: fathomly-waterbench [--check] [--tuning] [--cases] [--family NAME]
//   --check   exit with status 1 when the physical model misses a goal that
//             is not listed as open (OPEN_GOALS)
//   --tuning  only the tuning families (no goals are judged)
//   --cases   also print every case (family, water, distance)
//   --family  only the family of that name (goals judged on it alone if held out)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "color/estimate.h"
#include "color/lattice.h"
#include "color/water_estimate.h"
#include "color/water_lattice.h"
#include "tools/waterbench/peers.h"
#include "tools/waterbench/scenes.h"
#include "tools/waterbench/score.h"

namespace fathomly::waterbench {
namespace {

bool tuning_family(const std::string& scene) {
  static const std::set<std::string> tuning = {"chart-grey", "reef-sand", "reef-open", "rocky", "strobe-chart"};
  return tuning.count(scene) != 0;
}

// The goals the physical model does not reach yet (see the table for by how
// much). Missing one of these is reported as "open" and does not fail --check;
// every other goal, once reached, must hold.
const std::set<std::string> OPEN_GOALS = {
    "held-out dE",
    "held-out chroma",
    "dark-reef peers",
    "strobe-lit/ocean/5 lit subject",
    "strobe-lit/ocean/10 lit subject",
    "strobe-lit/tropical/5 lit subject",
    "strobe-lit/tropical/10 lit subject",
    "strobe-lit/coastal/5 lit subject",
    "strobe-lit/lake/2 lit subject",
    "strobe-lit/lake/5 lit subject",
    "strobe-lit/lake/10 lit subject",
    "strobe-lit/deep/5 lit subject",
    "strobe-lit/deep/10 lit subject",
};

enum Method { kNone, kStandard, kPhysical, kGreyWorld, kStretch, kInverse, kMethods };
const char* const kMethodNames[kMethods] = {"none", "standard", "physical", "grey-world", "stretch", "inverse"};

struct Row {
  std::string label;
  Score scores[kMethods];
};

Row run_case(const Scene& scene, const Water* water, double distance, unsigned seed) {
  const Image8 frame = render(scene, water, distance, seed);
  Row row;
  row.label = scene.name + "/" + (water ? water->name : "air") + "/" + std::to_string(static_cast<int>(distance));
  const Profile profile = estimate({frame});
  const WaterProfile physical = estimate_water({frame});
  row.scores[kNone] = score(frame, scene);
  row.scores[kStandard] = score(apply_correction(frame, plan(profile, Adjustments{})), scene);
  row.scores[kPhysical] = score(apply_cube(frame, make_water_cube(physical, profile, Adjustments{})), scene);
  row.scores[kGreyWorld] = score(grey_world(frame), scene);
  row.scores[kStretch] = score(stretch(frame), scene);
  row.scores[kInverse] = water ? score(exact_inverse(frame, *water, distance), scene) : row.scores[kNone];
  return row;
}

Row mean_of(const std::vector<Row>& rows, const std::string& label) {
  Row mean;
  mean.label = label;
  const auto n = static_cast<double>(rows.size());
  for (const Row& r : rows)
    for (int m = 0; m < kMethods; ++m) {
      mean.scores[m].difference += r.scores[m].difference / n;
      mean.scores[m].chroma_ratio += r.scores[m].chroma_ratio / n;
      mean.scores[m].subject += r.scores[m].subject / n;
      mean.scores[m].chart += r.scores[m].chart / n;
    }
  return mean;
}

void print_header() {
  std::printf("| family / case |");
  for (const char* name : kMethodNames) std::printf(" %s dE / C |", name);
  std::printf(" chart dE none / standard / physical | lit subject dE none / physical |\n|---|");
  for (int m = 0; m <= kMethods + 1; ++m) std::printf("---|");
  std::printf("\n");
}

void print_row(const Row& r) {
  std::printf("| %s |", r.label.c_str());
  for (const Score& s : r.scores) std::printf(" %5.2f / %4.2f |", s.difference, s.chroma_ratio);
  const Score *none = &r.scores[kNone], *standard = &r.scores[kStandard], *physical = &r.scores[kPhysical];
  if (none->chart > 0.0)
    std::printf(" %5.2f / %5.2f / %5.2f |", none->chart, standard->chart, physical->chart);
  else
    std::printf(" - |");
  if (none->subject > 0.0)
    std::printf(" %5.2f / %5.2f |\n", none->subject, physical->subject);
  else
    std::printf(" - |\n");
}

struct Family {
  std::string name;
  bool tuning = false;
  std::vector<Row> cases;  // water cases
  Row mean;                // over the water cases
  Row air;
};

}  // namespace
}  // namespace fathomly::waterbench

int main(int argc, char** argv) {
  using namespace fathomly::waterbench;
  bool check = false, tuning_only = false, cases = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--tuning") == 0) {
      tuning_only = true;
    } else if (std::strcmp(argv[i], "--cases") == 0) {
      cases = true;
    } else if (std::strcmp(argv[i], "--family") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "Usage: %s [--check] [--tuning] [--cases] [--family NAME]\n", argv[0]);
      return 2;
    }
  }
  const double distances[] = {2.0, 5.0, 10.0};
  std::vector<Family> families;
  unsigned seed = 1;
  if (cases) print_header();
  for (const std::string& name : scene_names()) {
    if ((tuning_only && !tuning_family(name)) || (!only.empty() && name != only)) continue;
    const Scene scene = make_scene(name);
    Family family;
    family.name = name;
    family.tuning = tuning_family(name);
    for (const Water& water : waters())
      for (double d : distances) {
        family.cases.push_back(run_case(scene, &water, d, seed++));
        if (cases) print_row(family.cases.back());
      }
    family.air = run_case(scene, nullptr, 0.0, seed++);
    if (cases) print_row(family.air);
    family.mean = mean_of(family.cases, name + (family.tuning ? " (tuning)" : " (held out)"));
    families.push_back(std::move(family));
  }

  std::vector<Row> tuning_rows, held_rows;
  std::printf("\nMeans over each family's water cases (%zu waters x %zu distances)\n\n", waters().size(),
              std::size(distances));
  print_header();
  for (const Family& f : families) {
    print_row(f.mean);
    for (const Row& r : f.cases) (f.tuning ? tuning_rows : held_rows).push_back(r);
  }
  const Row tuning = mean_of(tuning_rows, "tuning families");
  print_row(tuning);
  if (held_rows.empty()) return 0;
  const Row held = mean_of(held_rows, "held-out families");
  print_row(held);

  // Every goal is judged and printed. A goal the model has not reached yet is
  // listed in OPEN_GOALS: missing it prints "open" beside its figures and does
  // not fail --check; missing any other goal prints "MISSED" and does.
  int met = 0, open = 0, missed = 0;
  auto goal = [&](const std::string& key, bool reached, const char* format, auto... values) {
    const bool known = OPEN_GOALS.count(key) != 0;
    std::printf("%s ", reached ? "met   " : known ? "open  " : "MISSED");
    std::printf(format, values...);
    std::printf("%s\n", reached && known ? " (listed as open: take it off the list)" : "");
    (reached ? met : known ? open : missed) += 1;
  };
  std::printf("\nGoals on the held-out families\n");
  const Score& phys = held.scores[kPhysical];
  goal("held-out dE", phys.difference <= 0.5 * held.scores[kStandard].difference,
       "physical dE %.2f <= 0.5 x standard dE %.2f (%.2f)", phys.difference, held.scores[kStandard].difference,
       0.5 * held.scores[kStandard].difference);
  goal("held-out chroma", phys.chroma_ratio >= 0.9 && phys.chroma_ratio <= 1.1,
       "physical chroma ratio %.2f within 0.9..1.1", phys.chroma_ratio);
  for (const Family& f : families) {
    if (f.tuning) continue;
    const Score* s = f.mean.scores;
    goal(f.name + " peers",
         s[kPhysical].difference < s[kGreyWorld].difference && s[kPhysical].difference < s[kStretch].difference,
         "%s: physical dE %.2f below grey-world %.2f and stretch %.2f", f.name.c_str(), s[kPhysical].difference,
         s[kGreyWorld].difference, s[kStretch].difference);
    for (const Row& r : f.cases) {
      if (r.scores[kNone].subject <= 0.0) continue;
      goal(r.label + " lit subject", r.scores[kPhysical].subject <= r.scores[kNone].subject,
           "%s: lit subject dE %.2f no worse than uncorrected %.2f", r.label.c_str(), r.scores[kPhysical].subject,
           r.scores[kNone].subject);
    }
  }
  for (const Family& f : families)
    goal(f.name + " air", f.air.scores[kPhysical].difference <= 1.0, "%s in air: physical dE %.2f <= 1.0",
         f.name.c_str(), f.air.scores[kPhysical].difference);
  std::printf("\n%d goals met, %d open, %d missed\n", met, open, missed);
  return check && missed > 0 ? 1 : 0;
}
