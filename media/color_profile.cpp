#include "media/color_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "media/errors.h"

namespace fathomly {

namespace {

constexpr const char* kProfileFailure = "Cannot interpret this photo's color profile: ";

// The last error Little CMS reported in a context; the context's user data.
struct ErrorText {
  std::string text;
};

void log_error(cmsContext context, cmsUInt32Number, const char* text) {
  auto* error = static_cast<ErrorText*>(cmsGetContextUserData(context));
  if (error && text) error->text = text;
}

[[noreturn]] void fail(const ErrorText& error, const char* fallback) {
  std::string text = error.text.empty() ? fallback : error.text;
  if (!text.empty() && text.back() != '.') text += '.';
  throw ValueError(kProfileFailure + text);
}

}  // namespace

struct ColorTransform::State {
  ErrorText error;
  cmsContext context = nullptr;
  cmsHPROFILE source = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  int bits = 8;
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
  cmsSetLogErrorHandlerTHR(s.context, log_error);
  if (icc.empty() || icc.size() > std::numeric_limits<cmsUInt32Number>::max())
    fail(s.error, "the profile is empty or too large");
  s.source = cmsOpenProfileFromMemTHR(s.context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!s.source) fail(s.error, "the profile could not be read");
  s.srgb = cmsCreate_sRGBProfileTHR(s.context);
  if (!s.srgb) fail(s.error, "the sRGB profile could not be built");
  const bool wide = bits == 16;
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
  s.bits = bits;
  s.samples_in = pixels == SourcePixels::Cmyk ? 4 : 3;
}

ColorTransform::~ColorTransform() = default;

namespace {

template <class T>
void transform_in_chunks(cmsHTRANSFORM transform, int samples_in, const T* in, T* out, std::size_t pixels) {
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
  constexpr int bits = sizeof(T) * 8;
  const int expected = pixels == SourcePixels::Cmyk ? 4 : 3;
  if (image.channels != expected) throw std::invalid_argument("Pixel layout does not match the image.");
  ColorTransform first(icc, pixels, bits);  // fails here, on the calling thread, for a bad profile
  Image<T> out;
  if (pixels == SourcePixels::Cmyk) out = Image<T>(image.width, image.height, 3);
  Image<T>& target = pixels == SourcePixels::Cmyk ? out : image;

  auto convert_rows = [&](ColorTransform& transform, int begin, int end) {
    for (int y = begin; y < end; ++y)
      transform.apply(image.row(y), target.row(y), static_cast<std::size_t>(image.width));
  };
  const int middle = image.height / 2;
  if (image.pixel_count() < (1u << 18) || image.height < 2) {
    convert_rows(first, 0, image.height);
  } else {
    std::exception_ptr helper_error;
    std::thread helper([&] {
      try {
        ColorTransform second(icc, pixels, bits);
        convert_rows(second, middle, image.height);
      } catch (...) {
        helper_error = std::current_exception();
      }
    });
    convert_rows(first, 0, middle);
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

const std::vector<std::uint8_t>& builtin_srgb_profile() {
  static const std::vector<std::uint8_t> bytes = [] {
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
