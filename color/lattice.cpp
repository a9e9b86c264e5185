#include "color/lattice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "base/errors.h"
#include "color/bands.h"
#include "color/contrast.h"
#include "color/numeric.h"
#include "color/red_lift.h"
#include "color/water_lattice.h"

namespace fathomly {
namespace {

using numeric::clamp;
using numeric::Smooth;

constexpr const char* kRecoveryTypeError = "Color recovery requires unsigned 8-bit or 16-bit RGB.";
constexpr int kLatticeSize = 65;
constexpr std::size_t kChunkPixels = 65536;

// Cleared by allow_wide_lattice_vectors(false).
std::atomic<bool> wide_vectors_allowed{true};
// Cleared by allow_color_memo(false).
std::atomic<bool> memo_allowed{true};

template <class T>
constexpr bool kIntegerSample = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>;

// ---------------------------------------------------------------------------
// Trilinear application.

struct CubeGeometry {
  const float* values;
  std::size_t stride_r, stride_g, stride_b;  // in floats
  const float* last_point;                   // the one point whose 16-byte read would overrun
  int n;
  float scale;  // (n - 1) / M, formed in double and rounded to single
};

struct Coordinate {
  std::size_t offset;  // lower index times the channel's stride
  float f, g;          // weights of the upper and the lower lattice point (f and 1 - f)
};

template <class T>
inline Coordinate coordinate(T value, const CubeGeometry& geo, std::size_t stride) {
  const float u = static_cast<float>(value) * geo.scale;
  const int lower = std::min(static_cast<int>(u), geo.n - 2);
  const float f = u - static_cast<float>(lower);
  return {static_cast<std::size_t>(lower) * stride, f, 1.0f - f};
}

template <class T>
constexpr float kMaxSample = static_cast<float>(std::numeric_limits<T>::max());

#if defined(__SSE2__) || defined(_M_X64)
// x86: four-lane SSE2. Each lane performs exactly the single-precision
// operations of the scalar form below, in the same order, so all paths give
// identical results.
using V4 = __m128;

inline V4 splat(float x) { return _mm_set1_ps(x); }
inline V4 load3(const float* p) { return _mm_setr_ps(p[0], p[1], p[2], 0.0f); }
// pshufd copies and shuffles in one instruction (shufps would need a copy first).
template <int Lane>
inline V4 broadcast(V4 v) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

// Red (g, g, f, f) times green (g, f, g, f) gives the four red-green products in
// corner order; times blue's g and f they give the eight corner weights.
struct Lanes {
  V4 red, green, blue_low, blue_high;
  std::size_t offset;
};

inline Lanes lanes_of(const Coordinate& r, const Coordinate& g, const Coordinate& b) {
  return {_mm_setr_ps(r.g, r.g, r.f, r.f), _mm_setr_ps(g.g, g.f, g.g, g.f), splat(b.g), splat(b.f),
          r.offset + g.offset + b.offset};
}

template <class T>
inline void interpolate(V4 red, V4 green, V4 blue_low, V4 blue_high, const float* p, std::size_t sr, std::size_t sg,
                        std::size_t sb, const float* last_point, T* out) {
  const V4 rg = _mm_mul_ps(red, green);       // rg00, rg01, rg10, rg11
  const V4 low = _mm_mul_ps(rg, blue_low);    // w000, w010, w100, w110
  const V4 high = _mm_mul_ps(rg, blue_high);  // w001, w011, w101, w111
  const float* top = p + sr + sg + sb;
  V4 acc = _mm_mul_ps(_mm_loadu_ps(p), broadcast<0>(low));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sb), broadcast<0>(high)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sg), broadcast<1>(low)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sg + sb), broadcast<1>(high)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sr), broadcast<2>(low)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sr + sb), broadcast<2>(high)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + sr + sg), broadcast<3>(low)));
  // The last lattice point has no fourth float after it to read.
  acc = _mm_add_ps(acc, _mm_mul_ps(top == last_point ? load3(top) : _mm_loadu_ps(top), broadcast<3>(high)));
  // maxps returns its second operand when the first is NaN, so NaN goes to 0.
  acc = _mm_min_ps(_mm_max_ps(acc, _mm_setzero_ps()), splat(1.0f));
  // Nearest integer, ties to even, in the default rounding mode.
  const __m128i q = _mm_cvtps_epi32(_mm_mul_ps(acc, splat(kMaxSample<T>)));
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)));
    std::memcpy(out, &bytes, 2);  // little-endian: red, green
    out[2] = static_cast<T>(bytes >> 16);
  } else {
    out[0] = static_cast<T>(_mm_cvtsi128_si32(q));
    out[1] = static_cast<T>(_mm_extract_epi16(q, 2));
    out[2] = static_cast<T>(_mm_extract_epi16(q, 4));
  }
}

// The lanes of every pixel of 8-bit samples: all 256 levels per channel,
// computed once per run.
struct LevelLanes {
  struct Entry {
    V4 weights;  // red: (g, g, f, f); green: (g, f, g, f); blue: (g, g, g, g)
    V4 upper;    // blue only: (f, f, f, f)
    std::size_t offset;
  };
  static_assert(alignof(Entry) >= 16);
  Entry red[256], green[256], blue[256];

  explicit LevelLanes(const CubeGeometry& geo) {
    for (int v = 0; v < 256; ++v) {
      const auto level = static_cast<std::uint8_t>(v);
      const Coordinate r = coordinate(level, geo, geo.stride_r), g = coordinate(level, geo, geo.stride_g),
                       b = coordinate(level, geo, geo.stride_b);
      const Lanes l = lanes_of(r, g, b);
      red[v] = {l.red, _mm_setzero_ps(), r.offset};
      green[v] = {l.green, _mm_setzero_ps(), g.offset};
      blue[v] = {l.blue_low, l.blue_high, b.offset};
    }
  }
  Lanes operator()(const std::uint8_t* p) const {
    const Entry &r = red[p[0]], &g = green[p[1]], &b = blue[p[2]];
    return {r.weights, g.weights, b.weights, b.upper, r.offset + g.offset + b.offset};
  }
};

// The lanes of a pixel of 16-bit samples, computed as it comes.
struct SampleLanes {
  explicit SampleLanes(const CubeGeometry& geometry) : geo(geometry) {}
  const CubeGeometry& geo;
  Lanes operator()(const std::uint16_t* p) const {
    return lanes_of(coordinate(p[0], geo, geo.stride_r), coordinate(p[1], geo, geo.stride_g),
                    coordinate(p[2], geo, geo.stride_b));
  }
};

template <class T>
using LanesOf = std::conditional_t<std::is_same_v<T, std::uint8_t>, LevelLanes, SampleLanes>;

#if defined(__GNUC__) && defined(__x86_64__)
#define FATHOMLY_WIDE_LATTICE 1
// Two pixels at a time, one in each 128-bit half of a 256-bit register. Each
// half performs exactly the operations of `interpolate`, in the same order
// (AVX2 alone: no fused multiply-add, whose single rounding would differ), so
// the results are those of the 128-bit path bit for bit.
template <int Lane>
__attribute__((target("avx2"))) inline __m256 broadcast_halves(__m256 v) {
  return _mm256_permute_ps(v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// The lattice point at `d` floats from each pixel's first corner.
__attribute__((target("avx2"))) inline __m256 corners(const float* a, const float* b, std::size_t d) {
  return _mm256_loadu2_m128(b + d, a + d);
}

template <class T>
__attribute__((target("avx2"))) void interpolate_pairs(const T* in, T* out, std::size_t pairs, const CubeGeometry& geo,
                                                       const LanesOf<T>& lanes) {
  const float* const values = geo.values;
  const float* const last_point = geo.last_point;
  const std::size_t sr = geo.stride_r, sg = geo.stride_g, sb = geo.stride_b;
  const std::size_t to_top = sr + sg + sb;
  for (std::size_t i = 0; i < pairs; ++i, in += 6, out += 6) {
    const Lanes a = lanes(in), b = lanes(in + 3);
    const float* const pa = values + a.offset;
    const float* const pb = values + b.offset;
    const __m256 rg = _mm256_mul_ps(_mm256_set_m128(b.red, a.red), _mm256_set_m128(b.green, a.green));
    const __m256 low = _mm256_mul_ps(rg, _mm256_set_m128(b.blue_low, a.blue_low));
    const __m256 high = _mm256_mul_ps(rg, _mm256_set_m128(b.blue_high, a.blue_high));
    __m256 acc = _mm256_mul_ps(corners(pa, pb, 0), broadcast_halves<0>(low));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sb), broadcast_halves<0>(high)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sg), broadcast_halves<1>(low)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sg + sb), broadcast_halves<1>(high)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sr), broadcast_halves<2>(low)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sr + sb), broadcast_halves<2>(high)));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(corners(pa, pb, sr + sg), broadcast_halves<3>(low)));
    // The last lattice point has no fourth float after it to read.
    const float* const top_a = pa + to_top;
    const float* const top_b = pb + to_top;
    const __m256 top = top_a == last_point || top_b == last_point
                           ? _mm256_set_m128(top_b == last_point ? load3(top_b) : _mm_loadu_ps(top_b),
                                             top_a == last_point ? load3(top_a) : _mm_loadu_ps(top_a))
                           : corners(pa, pb, to_top);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(top, broadcast_halves<3>(high)));
    acc = _mm256_min_ps(_mm256_max_ps(acc, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(acc, _mm256_set1_ps(kMaxSample<T>)));
    // Pixel a's store spills one sample into pixel b, which is stored after
    // it; pixel b's stays within its own three samples (input and output may
    // be the same, and the next pixel is not read yet).
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q, q), q);
      const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
      const auto second = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
      std::memcpy(out, &first, 4);
      std::memcpy(out + 3, &second, 2);  // little-endian: red, green
      out[5] = static_cast<T>(second >> 16);
    } else {
      const __m256i words = _mm256_packus_epi32(q, q);
      const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(words)));
      const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(words, 1)));
      std::memcpy(out, &first, 8);
      std::memcpy(out + 3, &second, 4);
      out[5] = static_cast<T>(second >> 32);
    }
  }
}

bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// Applies a lattice to runs of pixels, or to one pixel at a time.
template <class T>
class Interpolator {
 public:
  explicit Interpolator(const CubeGeometry& geo) : geo_(geo), lanes_(geo) {}

  void one(const T* in, T* out) const {
    const Lanes l = lanes_(in);
    interpolate(l.red, l.green, l.blue_low, l.blue_high, geo_.values + l.offset, geo_.stride_r, geo_.stride_g,
                geo_.stride_b, geo_.last_point, out);
  }

  void run(const T* in, T* out, std::size_t pixels) const {
    // Locals, so that the sample stores below cannot make the compiler reload them.
    const float* const values = geo_.values;
    const float* const last_point = geo_.last_point;
    const std::size_t sr = geo_.stride_r, sg = geo_.stride_g, sb = geo_.stride_b;
    std::size_t i = 0;
#ifdef FATHOMLY_WIDE_LATTICE
    if (wide_vectors_allowed.load(std::memory_order_relaxed) && processor_has_avx2()) {
      interpolate_pairs(in, out, pixels / 2, geo_, lanes_);
      i = pixels - pixels % 2;
      in += 3 * i;
      out += 3 * i;
    }
#endif
    for (; i < pixels; ++i, in += 3, out += 3) {
      const Lanes l = lanes_(in);
      interpolate(l.red, l.green, l.blue_low, l.blue_high, values + l.offset, sr, sg, sb, last_point, out);
    }
  }

 private:
  CubeGeometry geo_;
  LanesOf<T> lanes_;
};
#else
// Rounds 0 <= x <= 65535 to the nearest integer, ties to even: adding 2^23 leaves
// no fraction bits, so the addition itself rounds in the default rounding mode.
inline float round_even(float x) { return (x + 8388608.0f) - 8388608.0f; }

template <class T>
inline void interpolate(const Coordinate& cr, const Coordinate& cg, const Coordinate& cb, const CubeGeometry& geo,
                        T* out) {
  const float* p = geo.values + cr.offset + cg.offset + cb.offset;
  const std::size_t sr = geo.stride_r, sg = geo.stride_g, sb = geo.stride_b;
  const float rg00 = cr.g * cg.g, rg01 = cr.g * cg.f, rg10 = cr.f * cg.g, rg11 = cr.f * cg.f;
  const float* corner[8] = {p, p + sb, p + sg, p + sg + sb, p + sr, p + sr + sb, p + sr + sg, p + sr + sg + sb};
  const float weight[8] = {rg00 * cb.g, rg00 * cb.f, rg01 * cb.g, rg01 * cb.f,
                           rg10 * cb.g, rg10 * cb.f, rg11 * cb.g, rg11 * cb.f};
  for (int c = 0; c < 3; ++c) {
    float acc = corner[0][c] * weight[0];
    for (int k = 1; k < 8; ++k) acc += corner[k][c] * weight[k];
    out[c] = static_cast<T>(round_even(clamp(acc, 0.0f, 1.0f) * kMaxSample<T>));
  }
}

template <class T>
class Interpolator {
 public:
  explicit Interpolator(const CubeGeometry& geo) : geo_(geo) {}

  void one(const T* in, T* out) const {
    interpolate(coordinate(in[0], geo_, geo_.stride_r), coordinate(in[1], geo_, geo_.stride_g),
                coordinate(in[2], geo_, geo_.stride_b), geo_, out);
  }

  void run(const T* in, T* out, std::size_t pixels) const {
    for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) one(in, out);
  }

 private:
  CubeGeometry geo_;
};
#endif

// ---------------------------------------------------------------------------
// Colors met before. An 8-bit pixel's result depends on its color alone, and a
// photo repeats its colors: in the decoded JPEGs measured, from smooth water
// to fine detail and strong noise, more than eight pixels in ten had a color
// met a little earlier. A table remembers what the lattice made of each color
// met in one application, so a repeated color costs one lookup instead of
// eight lattice reads. The results are the lattice's own, bit for bit. Where
// colors seldom repeat (each channel with noise of its own, say), the table
// steps aside for a while.

class ColorMemo {
 public:
  static constexpr unsigned kBits = 16;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;

  std::uint64_t application() const { return application_; }

  // Readies the table for the application numbered `application` (from 1),
  // forgetting the colors of any other.
  void begin(std::uint64_t application) {
    if (application == application_) return;
    application_ = application;
    seen_ = 0;
    plain_left_ = 0;
    if (++generation_ == 256) {
      std::fill(slots_.get(), slots_.get() + kSlots, std::uint64_t{0});
      generation_ = 1;
    }
  }

  // Applies the lattice to `pixels` pixels through the table; `in` may equal `out`.
  void run(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels,
           const Interpolator<std::uint8_t>& interpolator) {
    std::uint64_t* const slots = slots_.get();
    const std::uint32_t tag = generation_ << 24;
    std::size_t i = 0;
    while (i < pixels) {
      if (plain_left_ > 0) {
        const std::size_t plain = std::min(pixels - i, plain_left_);
        interpolator.run(in, out, plain);
        i += plain;
        in += 3 * plain;
        out += 3 * plain;
        plain_left_ -= plain;
        continue;
      }
      const std::size_t count = std::min(pixels - i, kWindow);
      const std::size_t end = i + count;
      // A table's first window meets every color for the first time.
      const bool warm = seen_ >= kWindow;
      std::size_t misses = 0;
      for (; i < end; ++i, in += 3, out += 3) {
        const std::uint32_t color = in[0] | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
        std::uint64_t& slot = slots[slot_of(in)];
        const std::uint64_t known = slot;
        if (static_cast<std::uint32_t>(known) == (color | tag)) {
          out[0] = static_cast<std::uint8_t>(known >> 32);
          out[1] = static_cast<std::uint8_t>(known >> 40);
          out[2] = static_cast<std::uint8_t>(known >> 48);
        } else {
          interpolator.one(in, out);
          const std::uint32_t result = out[0] | std::uint32_t{out[1]} << 8 | std::uint32_t{out[2]} << 16;
          slot = std::uint64_t{result} << 32 | color | tag;
          ++misses;
        }
      }
      seen_ += count;
      // Colors that rarely repeat (noise, say) go through the lattice in pairs
      // for a while, which is faster than lookups that miss.
      if (warm && misses > count / 2) plain_left_ = kPlainPixels;
    }
  }

 private:
  static constexpr std::size_t kWindow = 1024;
  static constexpr std::size_t kPlainPixels = 256 * kWindow;

  // The low bits of the three samples, red lowest: colors a few levels apart,
  // as the pixels of one region are, share the table's cache lines.
  static std::size_t slot_of(const std::uint8_t* pixel) {
    static_assert(kBits == 16);
    return (pixel[0] & 31u) | (pixel[1] & 31u) << 5 | (pixel[2] & 63u) << 10;
  }

  // A slot holds a result's three samples above bit 32 and, below, the color
  // with the generation that met it above bit 24; generation 0 matches nothing.
  std::unique_ptr<std::uint64_t[]> slots_ = std::make_unique<std::uint64_t[]>(kSlots);
  std::uint64_t application_ = 0;
  std::uint32_t generation_ = 0;
  std::size_t seen_ = 0;        // pixels looked up in this application
  std::size_t plain_left_ = 0;  // pixels to go through the lattice without the table
};

// Tables kept between applications: a table is 512 KiB, and the threads of an
// application come and go with it. A table goes back to the application that
// filled it where it can, so that the blocks of one photo find the colors of
// the blocks before, even while another photo's blocks are corrected beside.
class MemoPool {
 public:
  static MemoPool& instance() {
    static MemoPool pool;
    return pool;
  }

  std::unique_ptr<ColorMemo> take(std::uint64_t application) {
    {
      const std::lock_guard lock(mutex_);
      auto it = std::find_if(idle_.begin(), idle_.end(),
                             [&](const auto& memo) { return memo->application() == application; });
      if (it == idle_.end() && !idle_.empty()) it = idle_.begin();  // the longest unused
      if (it != idle_.end()) {
        std::unique_ptr<ColorMemo> memo = std::move(*it);
        idle_.erase(it);
        return memo;
      }
    }
    return std::make_unique<ColorMemo>();
  }

  void give_back(std::unique_ptr<ColorMemo> memo) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(memo));
    if (idle_.size() > kKept) idle_.erase(idle_.begin());
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ColorMemo>> idle_;  // the longest unused first
};

std::atomic<std::uint64_t> applications{0};

CubeGeometry geometry_of(const Lattice& cube, float max_sample) {
  if (cube.n < 2 || cube.n > 1024 || cube.values.size() != static_cast<std::size_t>(cube.n) * cube.n * cube.n * 3)
    throw ValueError("The color recovery lattice is malformed.");
  const auto n = static_cast<std::size_t>(cube.n);
  return {cube.values.data(),
          3 * n * n,
          3 * n,
          3,
          cube.values.data() + cube.values.size() - 3,
          cube.n,
          static_cast<float>(static_cast<double>(cube.n - 1) / static_cast<double>(max_sample))};
}

}  // namespace

Lattice make_recovery_cube(const Correction& correction) {
  const Profile& profile = correction.profile;
  if (correction.model == Model::Physical) return make_water_cube(profile.physical.water, correction);
  const double strength = correction.strength;
  const double recovery = correction.recovery;
  // The curves without contrast: the lattice applies the contrast itself, last.
  Correction flat = correction;
  flat.contrast = 0.0;
  const Curve lut = make_lut(flat);
  constexpr int n = kLatticeSize;

  // Coordinates a_i = i / 64 and the curve values there, interpolated in double.
  std::array<float, n> coord{};
  std::array<std::array<float, n>, 3> base{};
  for (int i = 0; i < n; ++i) {
    coord[i] = static_cast<float>(i) / static_cast<float>(n - 1);
    const double p = static_cast<double>(coord[i]) * 255.0;
    const int k = std::min(static_cast<int>(p), 254);
    for (int c = 0; c < 3; ++c) {
      const double lo = lut[k][c], hi = lut[k + 1][c];
      base[c][i] = static_cast<float>(p >= 255.0 ? hi : lo + (p - k) * (hi - lo));
    }
  }

  const bool green_step = profile.green_cast > 0 && strength > 0;
  const auto green_amount = static_cast<float>(clamp(profile.green_cast * strength, 0.0, 1.0));
  const float red_amount = red_lift_amount(profile, strength, recovery);
  const ContrastCurve contrast(correction.contrast);

  static constexpr Smooth green_lead(0.03, 0.2), red_below(0.8, 1.0), blue_present(0.35, 0.65), green_dark(0.02, 0.12),
      green_white(0.85, 1.0);

  // What the green step takes from the green and blue coordinates alone, for
  // every (green, blue) pair, and from the brightest coordinate, which is the
  // one with the largest index: computed once instead of at every red index,
  // with the same operations in the same order.
  struct GreenBlue {
    float lead, present, dark, excess;
  };
  std::vector<GreenBlue> green_blue;
  std::array<float, n> below_white{};
  if (green_step) {
    green_blue.resize(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
      const float g = coord[j];
      const float g_floor = std::max(g, 0.02f);
      for (int k = 0; k < n; ++k) {
        const float b = coord[k];
        const float G = base[1][j], B = base[2][k];
        const float guide = 0.6f * g + 0.4f * b;
        green_blue[static_cast<std::size_t>(j) * n + k] = {green_lead((g - b) / g_floor), blue_present(b / g_floor),
                                                           green_dark(guide), clamp(G - 0.95f * B, 0.0f, 0.22f)};
      }
    }
    for (int i = 0; i < n; ++i) below_white[i] = 1.0f - green_white(coord[i]);
  }

  Lattice cube;
  cube.n = n;
  cube.values.resize(static_cast<std::size_t>(n) * n * n * 3);
  float* const out = cube.values.data();

  auto build = [&](std::size_t i_begin, std::size_t i_end) {
    for (auto i = static_cast<int>(i_begin); i < static_cast<int>(i_end); ++i) {
      const float r = coord[i];
      float* point = out + static_cast<std::size_t>(i) * n * n * 3;
      for (int j = 0; j < n; ++j) {
        const float g = coord[j];
        const float g_floor = std::max(g, 0.02f);
        const float red_low = green_step ? 1.0f - red_below(r / g_floor) : 0.0f;
        for (int k = 0; k < n; ++k, point += 3) {
          const float b = coord[k];
          float R = base[0][i], G = base[1][j], B = base[2][k];
          if (green_step) {
            const GreenBlue& gb = green_blue[static_cast<std::size_t>(j) * n + k];
            const float mask = gb.lead * red_low * gb.present * gb.dark * below_white[std::max({i, j, k})];
            const float shift = green_amount * mask * gb.excess;
            G = G - 0.32f * shift;
            B = B + 0.68f * shift;
          }
          // Without a lift the red is left as it is (the clamp below makes
          // a negative zero positive either way).
          if (red_amount != 0.0f) R = lift_red(r, g, b, R, G, B, red_amount);

          point[0] = contrast(R);
          point[1] = contrast(G);
          point[2] = contrast(B);
        }
      }
    }
  };
  // The planes of one red index each are independent of each other.
  bands::run(n, 1, 0, build);
  return cube;
}

void allow_wide_lattice_vectors(bool allowed) { wide_vectors_allowed.store(allowed); }

void allow_color_memo(bool allowed) { memo_allowed.store(allowed); }

CubeApplier::CubeApplier(const Lattice& cube, unsigned threads)
    : cube_(&cube), threads_(threads), application_(++applications) {}

template <class T>
void CubeApplier::operator()(const T* input, T* output, std::size_t pixels) const {
  if constexpr (!kIntegerSample<T>) {
    throw ValueError(kRecoveryTypeError);
  } else {
    const CubeGeometry geo = geometry_of(*cube_, kMaxSample<T>);
    // Chunks of 65,536 pixels over the cores; a pixel's result depends only on
    // itself, so neither the chunking nor the threads change the output.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (memo_allowed.load(std::memory_order_relaxed)) {
        bands::run(pixels, kChunkPixels, threads_, [&](std::size_t begin, std::size_t end) {
          std::unique_ptr<ColorMemo> memo = MemoPool::instance().take(application_);
          memo->begin(application_);
          memo->run(input + 3 * begin, output + 3 * begin, end - begin, Interpolator<T>(geo));
          MemoPool::instance().give_back(std::move(memo));
        });
        return;
      }
    }
    bands::run(pixels, kChunkPixels, threads_, [&](std::size_t begin, std::size_t end) {
      Interpolator<T>(geo).run(input + 3 * begin, output + 3 * begin, end - begin);
    });
  }
}

template <class T>
void apply_cube(const T* input, T* output, std::size_t pixels, const Lattice& cube, unsigned threads) {
  CubeApplier(cube, threads)(input, output, pixels);
}

template <class T>
void apply_cube(const T* input, T* output, std::size_t pixels, const Lattice& cube) {
  apply_cube(input, output, pixels, cube, 0);
}

template <class T>
Image<T> apply_cube(const Image<T>& rgb, const Lattice& cube) {
  if constexpr (!kIntegerSample<T>) {
    throw ValueError(kRecoveryTypeError);
  } else {
    if (rgb.channels != 3 || rgb.data.size() < rgb.pixel_count() * 3) throw ValueError(kRecoveryTypeError);
    Image<T> out(rgb.width, rgb.height, 3);
    apply_cube(rgb.data.data(), out.data.data(), rgb.pixel_count(), cube, 0);
    return out;
  }
}

Transform make_transform(const Correction& correction) {
  if (correction.uses_lattice()) return make_recovery_cube(correction);
  return make_lut(correction);
}

Image8 apply_correction(const Image8& rgb, const Correction& correction) {
  struct Apply {
    const Image8& rgb;
    Image8 operator()(const Curve& curve) const { return apply_lut(rgb, curve); }
    Image8 operator()(const Lattice& cube) const { return apply_cube(rgb, cube); }
  };
  return std::visit(Apply{rgb}, make_transform(correction));
}

#define FATHOMLY_LATTICE_INSTANTIATE(T)                                             \
  template void CubeApplier::operator()<T>(const T*, T*, std::size_t) const;        \
  template void apply_cube<T>(const T*, T*, std::size_t, const Lattice&);           \
  template void apply_cube<T>(const T*, T*, std::size_t, const Lattice&, unsigned); \
  template Image<T> apply_cube<T>(const Image<T>&, const Lattice&);

FATHOMLY_LATTICE_INSTANTIATE(std::uint8_t)
FATHOMLY_LATTICE_INSTANTIATE(std::uint16_t)
FATHOMLY_LATTICE_INSTANTIATE(float)

#undef FATHOMLY_LATTICE_INSTANTIATE

}  // namespace fathomly
