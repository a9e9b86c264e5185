/*
 * Builds synthetic underwater test scenes and renders them through a water model. make_scene
 * paints per-pixel linear radiance, relative range and a strobe flag into a Scene through Canvas,
 * and later drawing overwrites earlier pixels. For scenes with a chart, Canvas also records the
 * chart's patch sampling rectangles. render turns a Scene into an 8-bit frame by attenuating each
 * pixel over distance × range, adding backscatter, and adding Gaussian noise. All layout
 * randomness comes from fixed seeds, so the same name always yields the same scene, while render's
 * noise depends on the seed it is given.
 */
#include "tools/waterbench/scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "color/srgb.h"

namespace fathomly::waterbench {

// Encoded 8-bit sRGB values for the 24 patches, in row-major order. chart() converts each to
// linear with linear_of.
const std::array<ChartPatch, 24> CHART = {{
    {"dark skin", {115, 82, 68}},   {"light skin", {194, 150, 130}},  {"blue sky", {98, 122, 157}},
    {"foliage", {87, 108, 67}},     {"blue flower", {133, 128, 177}}, {"bluish green", {103, 189, 170}},
    {"orange", {214, 126, 44}},     {"purplish blue", {80, 91, 166}}, {"moderate red", {193, 90, 99}},
    {"purple", {94, 60, 108}},      {"yellow green", {157, 188, 64}}, {"orange yellow", {224, 163, 46}},
    {"blue", {56, 61, 150}},        {"green", {70, 148, 73}},         {"red", {175, 54, 60}},
    {"yellow", {231, 199, 31}},     {"magenta", {187, 86, 149}},      {"cyan", {8, 133, 161}},
    {"white", {243, 243, 242}},     {"neutral 8", {200, 200, 200}},   {"neutral 6.5", {160, 160, 160}},
    {"neutral 5", {122, 122, 121}}, {"neutral 3.5", {85, 85, 85}},    {"black", {52, 52, 52}},
}};

namespace {

using Rgb = std::array<float, 3>;

Rgb linear_of(int r, int g, int b) {
  // Dividing by 255 gives the encoded 0..1 value, which srgb_to_linear then decodes.
  return {static_cast<float>(srgb_to_linear(r / 255.0)), static_cast<float>(srgb_to_linear(g / 255.0)),
          static_cast<float>(srgb_to_linear(b / 255.0))};
}

Rgb scaled(Rgb c, float k) { return {c[0] * k, c[1] * k, c[2] * k}; }

// Smooth value noise in 0..1 and its octave sum.
float hash(int x, int y, unsigned seed) {
  // Unsigned 32-bit arithmetic wraps, so negative coordinates and overflow are well defined and
  // each (x, y, seed) maps to a fixed value.
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // Only the low 24 bits are kept and divided by 0xffffff, so the result covers 0..1 inclusive.
  return static_cast<float>(h & 0xffffff) / static_cast<float>(0xffffff);
}

float value_noise(float x, float y, unsigned seed) {
  // floor, unlike truncation, picks the lower lattice cell for negative coordinates as well.
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
  // The smoothstep weights 3f² − 2f³ have zero slope at lattice points, which keeps the noise
  // smooth across cells.
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = hash(xi, yi, seed), b = hash(xi + 1, yi, seed), c = hash(xi, yi + 1, seed),
              d = hash(xi + 1, yi + 1, seed);
  // This is a bilinear blend of the four corner hashes: it returns a at the cell origin and d at
  // the far corner, so the result stays within 0..1.
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

// Each octave halves the amplitude, doubles the frequency and offsets the seed by 101. Dividing by
// the amplitude sum (0.9375 for 4 octaves) keeps the result within 0..1.
float fbm(float x, float y, unsigned seed, int octaves = 4) {
  float sum = 0.0f, amp = 0.5f, norm = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x, y, seed + static_cast<unsigned>(o) * 101u);
    norm += amp;
    amp *= 0.5f;
    x *= 2.0f;
    y *= 2.0f;
  }
  return sum / norm;
}

// Paints into a borrowed Scene, which must outlive the canvas. It tracks a current strobe state
// that set stamps into each pixel it writes.
class Canvas {
 public:
  explicit Canvas(Scene& s) : s_(s) {
    // The buffers are sized from the scene's width and height, so those must be final before the
    // canvas is built. Radiance starts black, every range starts at 1 and no pixel is lit.
    s_.radiance.assign(static_cast<std::size_t>(s.width) * s.height * 3, 0.0f);
    s_.range.assign(static_cast<std::size_t>(s.width) * s.height, 1.0f);
    s_.lit.assign(static_cast<std::size_t>(s.width) * s.height, 0);
  }
  // Whether what is drawn from now on is lit by the strobe.
  void strobe(bool on) { strobe_ = on; }
  void set(int x, int y, Rgb c, float range) {
    // Writes outside the image are ignored, so shapes may extend past the edges.
    if (x < 0 || y < 0 || x >= s_.width || y >= s_.height) return;
    const std::size_t i = static_cast<std::size_t>(y) * s_.width + x;
    // Each channel is clamped to 0..1, so colours scaled above 1 saturate.
    for (int k = 0; k < 3; ++k) s_.radiance[3 * i + k] = std::clamp(c[k], 0.0f, 1.0f);
    s_.range[i] = range;
    // The lit flag follows the current strobe state, so a later unlit shape clears the flag on any
    // pixel it covers.
    s_.lit[i] = strobe_ ? 1 : 0;
  }
  // get and range do no bounds checks; rocks_and_life clamps its coordinates first, and darken
  // checks them itself.
  Rgb get(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>(y) * s_.width + x;
    return {s_.radiance[3 * i], s_.radiance[3 * i + 1], s_.radiance[3 * i + 2]};
  }
  float range(int x, int y) const { return s_.range[static_cast<std::size_t>(y) * s_.width + x]; }
  void darken(int x, int y, float k) {
    if (x < 0 || y < 0 || x >= s_.width || y >= s_.height) return;
    const std::size_t i = static_cast<std::size_t>(y) * s_.width + x;
    // darken must keep the pixel's own lit flag. It sets strobe_ to that flag for the call to set,
    // which would otherwise stamp the current state.
    const bool was = strobe_;
    strobe_ = s_.lit[i] != 0;
    set(x, y, scaled(get(x, y), k), range(x, y));
    strobe_ = was;
  }
  int width() const { return s_.width; }
  int height() const { return s_.height; }

  // The chart with a dark frame; patches of `size` pixels, `gap` apart, top-left at (x0, y0).
  void chart(int x0, int y0, int size, int gap, float range) {
    const Rgb frame = linear_of(28, 28, 30);
    // For example, size 80 and gap 12 give a frame of 6·80 + 7·12 = 564 by 4·80 + 5·12 = 380
    // pixels.
    const int w = 6 * size + 7 * gap, h = 4 * size + 5 * gap;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, frame, range);
    for (int p = 0; p < 24; ++p) {
      // Patches are laid out six per row, so p = 7 lands in column 1, row 1.
      const int px = x0 + gap + (p % 6) * (size + gap), py = y0 + gap + (p / 6) * (size + gap);
      const auto& v = CHART[p].srgb;
      const Rgb c = linear_of(v[0], v[1], v[2]);
      for (int y = py; y < py + size; ++y)
        for (int x = px; x < px + size; ++x) set(x, y, c, range);
      // The sampling rectangle is inset by a quarter of the patch size on each side, away from the
      // frame edge. Size 80 gives a central 40 × 40 area.
      const int m = size / 4;
      s_.patches[p] = {px + m, py + m, px + size - m, py + size - m};
    }
    s_.has_chart = true;
  }

  // A blob with a noisy outline and top-lit shading: `color` at its brightest.
  void blob(float cx, float cy, float rx, float ry, Rgb color, unsigned seed, float texture, float range) {
    // The box extends 1.3 radii because the noisy outline can reach 1.15 radii.
    for (int y = static_cast<int>(cy - 1.3f * ry); y <= static_cast<int>(cy + 1.3f * ry); ++y)
      for (int x = static_cast<int>(cx - 1.3f * rx); x <= static_cast<int>(cx + 1.3f * rx); ++x) {
        const float dx = (static_cast<float>(x) - cx) / rx, dy = (static_cast<float>(y) - cy) / ry;
        // fbm lies in 0..1, so the outline radius varies between 0.85 and 1.15 in normalised
        // units, driven by the angle around the centre.
        const float edge = 0.85f + 0.3f * fbm(std::atan2(dy, dx) * 2.0f + 10.0f, 0.5f, seed, 3);
        if (dx * dx + dy * dy > edge * edge) continue;
        // Shading runs from 1 at the top (dy = −1) down to 0.55 at the bottom (dy = +1).
        const float shade = 1.0f - 0.45f * std::clamp((dy + 1.0f) / 2.0f, 0.0f, 1.0f);
        // texture k gives a factor between 1 − k and 1 + k; for example, k = 0.25 gives
        // 0.75..1.25.
        const float tex = 1.0f - texture + 2.0f * texture * fbm(x * 0.08f, y * 0.08f, seed + 7u);
        set(x, y, scaled(color, shade * tex), range);
      }
  }

  // A soft elliptical shadow on what is already there.
  void shadow(float cx, float cy, float rx, float ry, float depth) {
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry); ++y)
      for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx); ++x) {
        const float dx = (static_cast<float>(x) - cx) / rx, dy = (static_cast<float>(y) - cy) / ry;
        const float d = dx * dx + dy * dy;
        // The factor is 1 − depth at the centre and rises to 1 at the rim; depth 0.6 leaves 0.4 of
        // the light at the centre.
        if (d < 1.0f) darken(x, y, 1.0f - depth * (1.0f - d));
      }
  }

 private:
  Scene& s_;
  bool strobe_ = false;
};

void open_water(Canvas& c, int bottom) {
  // Open-water pixels get infinite range, and render turns that into pure backscatter.
  const Rgb distant = linear_of(170, 185, 200);
  for (int y = 0; y < bottom; ++y)
    for (int x = 0; x < c.width(); ++x) c.set(x, y, distant, std::numeric_limits<float>::infinity());
}

// Sand from `top` to the bottom, further away toward the top.
void sand(Canvas& c, int top, Rgb color, unsigned seed, float far_range) {
  for (int y = top; y < c.height(); ++y) {
    // t runs from 0 on the first sand row up to just under 1 on the last.
    const float t = static_cast<float>(y - top) / static_cast<float>(c.height() - top);
    // Range falls linearly from far_range at the top to 0.85 at the bottom; far_range 1.5 gives
    // about 1.17 halfway down.
    const float range = far_range + (0.85f - far_range) * t;
    for (int x = 0; x < c.width(); ++x) {
      const float ripple = 0.92f + 0.08f * std::sin(0.12f * x + 6.0f * fbm(x * 0.01f, y * 0.03f, seed));
      const float tex = 0.78f + 0.35f * fbm(x * 0.05f, y * 0.09f, seed + 3u);
      c.set(x, y, scaled(color, ripple * tex), range);
    }
  }
}

// A reef wall of rock and faded corals from `top` to `bottom`.
void wall(Canvas& c, int top, int bottom, unsigned seed, float range) {
  const Rgb rock = linear_of(104, 96, 86), coral = linear_of(168, 96, 110), weed = linear_of(96, 124, 72);
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < c.width(); ++x) {
      const float n = fbm(x * 0.02f, y * 0.03f, seed);
      const float m = fbm(x * 0.015f, y * 0.02f, seed + 50u);
      Rgb base = rock;
      // Coral is used where m exceeds 0.62, weed where it is below 0.32, and rock in between.
      if (m > 0.62f) base = coral;
      if (m < 0.32f) base = weed;
      // The brightness factor lies between 0.55 and 1.25 times the base colour.
      c.set(x, y, scaled(base, 0.55f + 0.7f * n), range);
    }
}

void rocks_and_life(Canvas& c, unsigned seed, int top, int count, const std::vector<Rgb>& life, int life_count) {
  // The generator is seeded with a fixed value, so the same seed always yields the same layout.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ux(0.0f, static_cast<float>(c.width()));
  std::uniform_real_distribution<float> uy(static_cast<float>(top), static_cast<float>(c.height()));
  std::uniform_real_distribution<float> size(18.0f, 60.0f);
  const Rgb stones[] = {linear_of(112, 102, 92), linear_of(86, 84, 82), linear_of(124, 114, 96), linear_of(70, 66, 62)};
  for (int i = 0; i < count; ++i) {
    // Centres are drawn only from top down, so stones sit on the ground part. Each shadow is
    // painted first, offset down and right, so the stone then covers part of it.
    const float x = ux(rng), y = uy(rng), rx = size(rng) * 1.3f, ry = size(rng) * 0.8f;
    c.shadow(x + 0.3f * rx, y + 0.7f * ry, 1.3f * rx, 0.6f * ry, 0.6f);
    // The blob takes the range of whatever lies under its centre, clamped into the image, for
    // every one of its pixels.
    const float range =
        c.range(std::clamp(static_cast<int>(x), 0, c.width() - 1), std::clamp(static_cast<int>(y), 0, c.height() - 1));
    c.blob(x, y, rx, ry, stones[i % 4], seed + static_cast<unsigned>(i), 0.25f, range);
  }
  for (int i = 0; i < life_count; ++i) {
    const float x = ux(rng), y = uy(rng), r = size(rng) * 0.7f;
    const float range =
        c.range(std::clamp(static_cast<int>(x), 0, c.width() - 1), std::clamp(static_cast<int>(y), 0, c.height() - 1));
    // Colours cycle through life, which must not be empty because i is taken modulo its size.
    c.blob(x, y, r * 1.2f, r, life[static_cast<std::size_t>(i) % life.size()], seed + 100u + static_cast<unsigned>(i),
           0.15f, range);
  }
}

}  // namespace

std::vector<std::string> scene_names() {
  return {"chart-grey", "reef-sand", "reef-open", "rocky",      "strobe-chart", "open-water",
          "sand-flat",  "dark-reef", "close-up",  "strobe-lit", "depth-slope"};
}

Scene make_scene(const std::string& name) {
  Scene s;
  s.name = name;
  Canvas c(s);
  if (name == "chart-grey") {
    const Rgb wall_grey = linear_of(118, 118, 118);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        c.set(x, y, scaled(wall_grey, 0.95f + 0.1f * fbm(x * 0.01f, y * 0.01f, 5u)), 1.0f);
    // The chart sits at range 1, the one range where exact_inverse undoes the water exactly.
    c.chart(84, 86, 80, 12, 1.0f);
  } else if (name == "reef-sand") {
    // Integer arithmetic puts the horizon at 38% of the height, rounded down.
    const int horizon = s.height * 38 / 100;
    wall(c, 0, horizon, 11u, 1.8f);
    sand(c, horizon, linear_of(200, 182, 140), 12u, 1.5f);
    rocks_and_life(c, 13u, horizon, 7,
                   {linear_of(196, 58, 44), linear_of(232, 126, 44), linear_of(124, 54, 140), linear_of(240, 208, 42),
                    linear_of(72, 140, 62), linear_of(46, 84, 172), linear_of(222, 124, 162)},
                   10);
    c.chart(60, 230, 44, 8, 1.0f);
  } else if (name == "reef-open" || name == "strobe-chart") {
    const int open = s.height * 22 / 100, horizon = s.height * 42 / 100;
    open_water(c, open);
    wall(c, open, horizon, 21u, 2.0f);
    sand(c, horizon, linear_of(214, 196, 160), 22u, 1.6f);
    rocks_and_life(c, 23u, horizon, 5,
                   {linear_of(250, 150, 30), linear_of(160, 40, 60), linear_of(90, 170, 150), linear_of(200, 80, 180),
                    linear_of(250, 240, 200)},
                   8);
    // Only strobe-chart draws its chart lit. The strobe is switched off afterwards so that nothing
    // drawn later inherits the lit flag.
    c.strobe(name == "strobe-chart");
    c.chart(380, 250, 40, 7, 1.0f);
    c.strobe(false);
  } else if (name == "rocky") {
    const Rgb rock = linear_of(72, 70, 66), crevice = linear_of(22, 22, 24);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const float n = fbm(x * 0.015f, y * 0.015f, 31u, 5);
        // Range falls from 1.4 at the top row toward 0.9 at the bottom.
        const float range = 1.4f - 0.5f * static_cast<float>(y) / static_cast<float>(s.height);
        c.set(x, y, n < 0.35f ? crevice : scaled(rock, 0.6f + 0.9f * n), range);
      }
    std::mt19937 rng(32u);
    std::uniform_real_distribution<float> ux(0.0f, 720.0f), uy(0.0f, 540.0f);
    const Rgb life[] = {linear_of(62, 120, 48), linear_of(64, 30, 74), linear_of(236, 200, 60), linear_of(140, 30, 40)};
    for (int i = 0; i < 14; ++i) {
      const float x = ux(rng), y = uy(rng);
      // Blob centres are drawn over a 720 × 540 area, and each blob's range uses that same 540 in
      // the background's range formula.
      c.blob(x, y, 30.0f, 22.0f, life[i % 4], 40u + static_cast<unsigned>(i), 0.2f, 1.4f - 0.5f * y / 540.0f);
    }
    c.chart(40, 300, 36, 6, 1.0f);
  } else if (name == "open-water") {
    // Open water fills the top 70% of the image, and the wall fills the remainder.
    const int bottom = s.height * 70 / 100;
    open_water(c, bottom);
    wall(c, bottom, s.height, 51u, 1.2f);
    rocks_and_life(c, 52u, bottom, 3, {linear_of(222, 124, 162), linear_of(240, 208, 42), linear_of(124, 54, 140)}, 4);
    const Rgb fish[] = {linear_of(240, 208, 42), linear_of(182, 182, 188), linear_of(232, 126, 44)};
    for (int i = 0; i < 3; ++i)
      c.blob(150.0f + 210.0f * static_cast<float>(i), 120.0f + 70.0f * static_cast<float>(i % 2), 42.0f, 20.0f, fish[i],
             53u + static_cast<unsigned>(i), 0.1f, 0.8f);
  } else if (name == "sand-flat") {
    sand(c, 0, linear_of(206, 190, 150), 61u, 1.5f);
    rocks_and_life(c, 62u, 0, 3, {linear_of(196, 58, 44), linear_of(80, 58, 46), linear_of(124, 54, 140)}, 3);
  } else if (name == "dark-reef") {
    const Rgb rock = linear_of(46, 44, 42), crevice = linear_of(12, 12, 14);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const float n = fbm(x * 0.02f, y * 0.02f, 71u, 5);
        const float range = 1.3f - 0.4f * static_cast<float>(y) / static_cast<float>(s.height);
        c.set(x, y, n < 0.45f ? crevice : scaled(rock, 0.5f + 0.9f * n), range);
      }
    std::mt19937 rng(72u);
    std::uniform_real_distribution<float> ux(0.0f, 720.0f), uy(0.0f, 540.0f);
    const Rgb life[] = {linear_of(62, 120, 48), linear_of(236, 200, 60), linear_of(140, 30, 40),
                        linear_of(210, 210, 205)};
    for (int i = 0; i < 8; ++i) {
      const float x = ux(rng), y = uy(rng);
      c.blob(x, y, 18.0f, 14.0f, life[i % 4], 80u + static_cast<unsigned>(i), 0.2f, 1.3f - 0.4f * y / 540.0f);
    }
  } else if (name == "close-up") {
    const Rgb sponge = linear_of(226, 104, 48), pore = linear_of(92, 34, 20);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const float n = fbm(x * 0.03f, y * 0.03f, 91u, 4);
        const float holes = fbm(x * 0.09f, y * 0.09f, 92u, 2);
        // Every close-up pixel is at range 0.5. Pores replace the sponge wherever the fine noise
        // exceeds 0.72.
        c.set(x, y, holes > 0.72f ? pore : scaled(sponge, 0.55f + 0.6f * n), 0.5f);
      }
  } else if (name == "strobe-lit") {
    const int open = s.height * 50 / 100, horizon = s.height * 70 / 100;
    open_water(c, open);
    wall(c, open, horizon, 101u, 2.0f);
    sand(c, horizon, linear_of(200, 184, 146), 102u, 1.6f);
    // All five subject blobs are lit, so render gives them STROBE_PATH whatever the distance;
    // their stored range of 0.3 is not used under water.
    c.strobe(true);
    c.blob(360.0f, 330.0f, 170.0f, 120.0f, linear_of(200, 84, 140), 103u, 0.25f, 0.3f);
    c.blob(300.0f, 300.0f, 70.0f, 50.0f, linear_of(226, 222, 214), 104u, 0.15f, 0.3f);
    c.blob(440.0f, 360.0f, 60.0f, 45.0f, linear_of(240, 200, 60), 105u, 0.15f, 0.3f);
    c.blob(380.0f, 250.0f, 50.0f, 22.0f, linear_of(232, 126, 44), 106u, 0.1f, 0.3f);
    c.blob(270.0f, 400.0f, 40.0f, 32.0f, linear_of(46, 84, 172), 107u, 0.15f, 0.3f);
    c.strobe(false);
  } else if (name == "depth-slope") {
    for (int y = 0; y < s.height; ++y) {
      const float t = static_cast<float>(y) / static_cast<float>(s.height - 1);
      // The range is geometric in t; for example, halfway down, t = 0.5 gives 2·0.2^0.5 ≈ 0.89.
      const float range = 2.0f * std::pow(0.2f, t);  // 2 at the top, 0.4 at the bottom
      for (int x = 0; x < s.width; ++x) {
        const float n = fbm(x * 0.02f, y * 0.03f, 111u);
        const float m = fbm(x * 0.015f, y * 0.02f, 112u);
        Rgb base = linear_of(120, 108, 92);
        if (m > 0.62f) base = linear_of(176, 92, 112);
        if (m < 0.32f) base = linear_of(104, 132, 70);
        c.set(x, y, scaled(base, 0.55f + 0.7f * n), range);
      }
    }
    rocks_and_life(c, 113u, 0, 4,
                   {linear_of(196, 58, 44), linear_of(232, 126, 44), linear_of(240, 208, 42), linear_of(46, 84, 172),
                    linear_of(222, 124, 162)},
                   10);
  } else {
    // A name missing from every branch above is an error rather than an empty scene.
    throw std::invalid_argument("Unknown scene: " + name);
  }
  return s;
}

// render uses beta for transmission, t = exp(−beta·path), and backscatter as the colour that t
// approaching 0 leaves. A coefficient of 0.40 over a path of 5 transmits e^−2 ≈ 0.135.
std::vector<Water> waters() {
  return {
      // Clear open ocean: red goes first, blue carries furthest; a deep blue veil.
      {"ocean", {0.40, 0.07, 0.045}, {0.007, 0.10, 0.35}},
      // Shallow tropical water: turquoise, green and blue carry about equally.
      {"tropical", {0.45, 0.09, 0.10}, {0.012, 0.20, 0.24}},
      // Green coastal water: particles and dissolved matter take the blue as well.
      {"coastal", {0.60, 0.18, 0.30}, {0.015, 0.14, 0.07}},
      // A brownish-green lake: dissolved organic matter takes most of the blue.
      {"lake", {0.55, 0.25, 0.50}, {0.03, 0.09, 0.04}},
      // Deep, dim blue water: little light left to scatter.
      {"deep", {0.35, 0.06, 0.04}, {0.003, 0.04, 0.15}},
  };
}

Image8 render(const Scene& scene, const Water* water, double distance, unsigned seed) {
  Image8 frame(scene.width, scene.height);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // There is one range entry per pixel, so the loop visits every pixel once, and its three
  // channels sit at 3i..3i+2.
  for (std::size_t i = 0; i < scene.range.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      double v = scene.radiance[3 * i + c];
      if (water) {
        // Strobe-lit pixels use the fixed STROBE_PATH; all others use distance × range, so
        // distance 5 at range 1.5 gives a path of 7.5.
        const double path = scene.lit[i] ? STROBE_PATH : distance * scene.range[i];
        // An infinite path (open water) is set directly to t = 0, leaving only backscatter.
        const double t = std::isinf(path) ? 0.0 : std::exp(-water->beta[c] * path);
        // For example, v = 0.5, t = 0.135 and backscatter 0.35 give 0.0675 + 0.30275 ≈ 0.37.
        v = v * t + water->backscatter[c] * (1.0 - t);
      }
      // Noise with a standard deviation of one code is added after encoding, even when water is
      // null. The result is then clamped and rounded to 0..255.
      const double code = linear_to_srgb(std::clamp(v, 0.0, 1.0)) * 255.0 + noise(rng);
      frame.data[3 * i + c] = static_cast<std::uint8_t>(std::nearbyint(std::clamp(code, 0.0, 255.0)));
    }
  }
  return frame;
}

}  // namespace fathomly::waterbench
