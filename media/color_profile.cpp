/*
 * Converts pixels described by an embedded ICC profile into sRGB with Little CMS, builds ICC
 * profiles from chromaticities and a transfer curve, and serializes the library's built-in sRGB
 * profile. Each ColorTransform owns its own Little CMS context, whose user data is an ErrorText
 * that log_error fills, so fail can report the library's last message. convert_image checks the
 * channel count and builds one transform on the calling thread. For a large image, a helper thread
 * with a second transform converts the lower half of the rows. HDR transfers are baked into
 * tabulated tone curves through hdr_to_sdr_linear.
 */
#include "media/color_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/errors.h"

namespace fathomly {

namespace {

constexpr const char* kProfileFailure = "Cannot interpret this photo's color profile: ";

// The last error Little CMS reported in a context; the context's user data.
struct ErrorText {
  std::string text;
};

// Registered as the error handler of each context that gets an ErrorText. Only the newest message
// is kept, replacing any earlier one, and the error code is ignored. A context without user data,
// or a null text, leaves nothing recorded.
void log_error(cmsContext context, cmsUInt32Number, const char* text) {
  auto* error = static_cast<ErrorText*>(cmsGetContextUserData(context));
  if (error && text) error->text = text;
}

// Prefers Little CMS's logged text to the fallback and adds a final period if one is missing: the
// fallback "the profile could not be read" becomes "Cannot interpret this photo's color profile:
// the profile could not be read."
[[noreturn]] void fail(const ErrorText& error, const char* fallback) {
  std::string text = error.text.empty() ? fallback : error.text;
  if (!text.empty() && text.back() != '.') text += '.';
  throw ValueError(kProfileFailure + text);
}

}  // namespace

// Held behind a unique_ptr so the address of error, given to the context as user data, stays fixed
// for the context's whole life. The destructor frees the transform before the profiles and the
// profiles before the context they were made in.
struct ColorTransform::State {
  ErrorText error;
  cmsContext context = nullptr;
  cmsHPROFILE source = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  int bits = 8;
  // Samples per input pixel; transform_in_chunks uses it to step the input pointer, while output
  // always has 3.
  int samples_in = 3;

  ~State() {
    if (transform) cmsDeleteTransform(transform);
    if (srgb) cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
    if (context) cmsDeleteContext(context);
  }
};

ColorTransform::ColorTransform(std::span<const std::uint8_t> icc, SourcePixels pixels, int bits)
    : state_(std::make_unique<State>()) {
  if (bits != 8 && bits != 16) throw std::invalid_argument("Color transforms take 8-bit or 16-bit samples.");
  State& s = *state_;
  s.context = cmsCreateContext(nullptr, &s.error);
  if (!s.context) throw std::runtime_error("The color engine could not be started.");
  // The handler is installed before any profile is opened, so messages from parsing and from
  // building the transform reach s.error.
  cmsSetLogErrorHandlerTHR(s.context, log_error);
  // The length must fit the cmsUInt32Number that cmsOpenProfileFromMemTHR takes, and an empty span
  // is refused before the library sees it.
  if (icc.empty() || icc.size() > std::numeric_limits<cmsUInt32Number>::max())
    fail(s.error, "the profile is empty or too large");
  s.source = cmsOpenProfileFromMemTHR(s.context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!s.source) fail(s.error, "the profile could not be read");
  s.srgb = cmsCreate_sRGBProfileTHR(s.context);
  if (!s.srgb) fail(s.error, "the sRGB profile could not be built");
  const bool wide = bits == 16;
  // The input format follows pixels and bits, for example Cmyk at 16 bits gives TYPE_CMYK_16; the
  // output is RGB at the same width.
  cmsUInt32Number input = wide ? TYPE_RGB_16 : TYPE_RGB_8;
  if (pixels == SourcePixels::Cmyk) input = wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
  if (pixels == SourcePixels::Lab) input = wide ? TYPE_Lab_16 : TYPE_Lab_8;
  // At 16 bits Little CMS would otherwise replace the transform by a
  // precalculated table whose nodes clip out-of-gamut colors: between them
  // such colors land up to 30 of 255 steps away from the exact result, which
  // the 8-bit transform keeps within one step. Unoptimized, the 16-bit
  // result stays within one step of the 8-bit one.
  s.transform = cmsCreateTransformTHR(s.context, s.source, input, s.srgb, wide ? TYPE_RGB_16 : TYPE_RGB_8,
                                      INTENT_PERCEPTUAL, wide ? cmsFLAGS_NOOPTIMIZE : 0);
  if (!s.transform) fail(s.error, "the profile cannot transform these pixels");
  // These are set only once the transform exists. If the constructor throws earlier, state_ is
  // already built and its destructor frees whatever was made.
  s.bits = bits;
  s.samples_in = pixels == SourcePixels::Cmyk ? 4 : 3;
}

ColorTransform::~ColorTransform() = default;

namespace {

template <class T>
void transform_in_chunks(cmsHTRANSFORM transform, int samples_in, const T* in, T* out, std::size_t pixels) {
  // Each cmsDoTransform call takes a cmsUInt32Number count, so a larger size_t count is split:
  // chunk is 4294967295 / 8 = 536870911, and 1000000000 pixels take two calls, the second of
  // 463129089 pixels.
  constexpr std::size_t chunk = std::numeric_limits<cmsUInt32Number>::max() / 8;
  while (pixels > 0) {
    const std::size_t n = std::min(pixels, chunk);
    cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(n));
    in += n * static_cast<std::size_t>(samples_in);
    out += n * 3;
    pixels -= n;
  }
}

}  // namespace

void ColorTransform::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  // The sample width of the overload must match the width the transform was built for; each
  // message names the width the transform expects.
  if (state_->bits != 8) throw std::invalid_argument("This color transform takes 16-bit samples.");
  transform_in_chunks(state_->transform, state_->samples_in, in, out, pixels);
}

void ColorTransform::apply(const std::uint16_t* in, std::uint16_t* out, std::size_t pixels) {
  if (state_->bits != 16) throw std::invalid_argument("This color transform takes 8-bit samples.");
  transform_in_chunks(state_->transform, state_->samples_in, in, out, pixels);
}

namespace {

template <class T>
Image<T> convert_image(std::span<const std::uint8_t> icc, Image<T> image, SourcePixels pixels) {
  // This is 8 for std::uint8_t and 16 for std::uint16_t, the only widths the ColorTransform
  // constructor accepts.
  constexpr int bits = sizeof(T) * 8;
  const int expected = pixels == SourcePixels::Cmyk ? 4 : 3;
  if (image.channels != expected) throw std::invalid_argument("Pixel layout does not match the image.");
  ColorTransform first(icc, pixels, bits);  // fails here, on the calling thread, for a bad profile
  Image<T> out;
  if (pixels == SourcePixels::Cmyk) out = Image<T>(image.width, image.height, 3);
  // CMYK needs a separate 3-channel buffer because input and output differ in samples per pixel;
  // RGB and Lab images are overwritten in place.
  Image<T>& target = pixels == SourcePixels::Cmyk ? out : image;

  auto convert_rows = [&](ColorTransform& transform, int begin, int end) {
    for (int y = begin; y < end; ++y)
      transform.apply(image.row(y), target.row(y), static_cast<std::size_t>(image.width));
  };
  // With height 1001, middle is 500: the calling thread converts rows 0 to 499 and the helper
  // converts rows 500 to 1000.
  const int middle = image.height / 2;
  // Images under 262144 pixels (for example under 512 × 512), or with a single row, are converted
  // on the calling thread alone.
  if (image.pixel_count() < (1u << 18) || image.height < 2) {
    convert_rows(first, 0, image.height);
  } else {
    std::exception_ptr helper_error;
    // The helper builds its own transform because one ColorTransform must not be applied from two
    // threads. Its exceptions are stored, because one escaping a std::thread function would call
    // std::terminate.
    std::thread helper([&] {
      try {
        ColorTransform second(icc, pixels, bits);
        convert_rows(second, middle, image.height);
      } catch (...) {
        helper_error = std::current_exception();
      }
    });
    convert_rows(first, 0, middle);
    // The join comes before helper_error is read and before the result is returned, since the
    // helper writes into target by reference.
    helper.join();
    if (helper_error) std::rethrow_exception(helper_error);
  }
  return pixels == SourcePixels::Cmyk ? std::move(out) : std::move(image);
}

}  // namespace

Image8 convert_to_srgb(std::span<const std::uint8_t> icc, Image8 image, SourcePixels pixels) {
  return convert_image(icc, std::move(image), pixels);
}

Image16 convert_to_srgb(std::span<const std::uint8_t> icc, Image16 image, SourcePixels pixels) {
  return convert_image(icc, std::move(image), pixels);
}

namespace {

// Hable's filmic curve ("Uncharted 2"), with the constants ffmpeg's tonemap uses.
double hable(double x) {
  constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
  // The subtraction of e / f makes the curve start at zero: hable(0) = 0.004 / 0.06 - 0.02 / 0.3 =
  // 0.
  return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f;
}

// SMPTE ST 2084: signal 0..1 to nits 0..10000.
double pq_nits(double signal) {
  constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / m2);
  // The max with zero keeps the base non-negative for small signals. At signal 1, p is 1 and (1 -
  // 0.8359375) / (18.8515625 - 18.6875) = 1, giving 10000 nits.
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// ARIB STD-B67: signal 0..1 to nits on its 1000-nit reference display.
double hlg_nits(double signal) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  const double e = std::clamp(signal, 0.0, 1.0);
  // The two branches meet at e = 0.5, where both give 1/12. At e = 1 the log branch gives
  // (e^2.4609 + 0.2847) / 12 ≈ 1, so the output is 1000 nits.
  const double scene = e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
  return 1000.0 * std::pow(scene, 1.2);
}

cmsToneCurve* transfer_curve(cmsContext context, RgbColorSpace::Transfer transfer) {
  using T = RgbColorSpace::Transfer;
  switch (transfer) {
    case T::Srgb: {
      // These are Little CMS parametric type 4 parameters in the order gamma, a, b, c, d: Y = (aX
      // + b)^gamma above d, and Y = cX below it.
      const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
      return cmsBuildParametricToneCurve(context, 4, srgb);
    }
    case T::Linear:
      return cmsBuildGamma(context, 1.0);
    case T::Gamma22:
      return cmsBuildGamma(context, 2.2);
    case T::Gamma28:
      return cmsBuildGamma(context, 2.8);
    case T::Pq:
    case T::Hlg: {
      // PQ and HLG are sampled at 4096 evenly spaced signals i / 4095 through hdr_to_sdr_linear,
      // so the tone mapping lives in the table itself.
      constexpr int kEntries = 4096;
      std::vector<float> values(kEntries);
      for (int i = 0; i < kEntries; ++i)
        values[static_cast<std::size_t>(i)] =
            static_cast<float>(hdr_to_sdr_linear(transfer, static_cast<double>(i) / (kEntries - 1)));
      return cmsBuildTabulatedToneCurveFloat(context, kEntries, values.data());
    }
  }
  // This is reached only for a value outside the enum; a null curve makes make_rgb_profile fail.
  return nullptr;
}

}  // namespace

double hdr_to_sdr_linear(RgbColorSpace::Transfer transfer, double signal) {
  const bool pq = transfer == RgbColorSpace::Transfer::Pq;
  const double nits = pq ? pq_nits(signal) : hlg_nits(signal);
  constexpr double peak = 1000.0 / 100.0;
  // Nits are divided by 100 so that 100 nits maps to 1, then divided by hable(10) so that 1000
  // nits maps exactly to 1. Brighter PQ values, up to 10000 nits, are clamped to 1.
  return std::clamp(hable(nits / 100.0) / hable(peak), 0.0, 1.0);
}

std::vector<std::uint8_t> make_rgb_profile(const RgbColorSpace& space) {
  ErrorText error;
  cmsContext context = cmsCreateContext(nullptr, &error);
  if (!context) throw std::runtime_error("The color engine could not be started.");
  cmsSetLogErrorHandlerTHR(context, log_error);
  const cmsCIExyY white{space.white_x, space.white_y, 1.0};
  const cmsCIExyYTRIPLE primaries{
      {space.red_x, space.red_y, 1.0}, {space.green_x, space.green_y, 1.0}, {space.blue_x, space.blue_y, 1.0}};
  cmsToneCurve* curve = transfer_curve(context, space.transfer);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = curve ? cmsCreateRGBProfileTHR(context, &white, &primaries, curves) : nullptr;
  std::vector<std::uint8_t> data;
  cmsUInt32Number size = 0;
  // The first save, with a null buffer, only reports the size. The second writes the bytes, and a
  // failure there empties data.
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    data.resize(size);
    if (!cmsSaveProfileToMem(profile, data.data(), &size)) data.clear();
  }
  if (profile) cmsCloseProfile(profile);
  if (curve) cmsFreeToneCurve(curve);
  cmsDeleteContext(context);
  // Everything is released before fail throws; error is a local, so it still holds the last
  // message after the context is gone.
  if (data.empty()) fail(error, "the color description could not be turned into a profile");
  return data;
}

const std::vector<std::uint8_t>& builtin_srgb_profile() {
  // C++ runs this initializer once, even when several threads call at once. If it throws, the next
  // call tries again.
  static const std::vector<std::uint8_t> bytes = [] {
    // No ErrorText and no handler are used here, so a failure carries only the fixed message
    // below.
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE profile = context ? cmsCreate_sRGBProfileTHR(context) : nullptr;
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> data;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      data.resize(size);
      if (!cmsSaveProfileToMem(profile, data.data(), &size)) data.clear();
    }
    if (profile) cmsCloseProfile(profile);
    if (context) cmsDeleteContext(context);
    if (data.empty()) throw std::runtime_error("The built-in sRGB color profile could not be serialized.");
    return data;
  }();
  return bytes;
}

}  // namespace fathomly
