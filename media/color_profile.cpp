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

  ~State() {
    if (transform) cmsDeleteTransform(transform);
    if (srgb) cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
    if (context) cmsDeleteContext(context);
  }
};

ColorTransform::ColorTransform(std::span<const std::uint8_t> icc, SourcePixels pixels)
    : state_(std::make_unique<State>()) {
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
  const cmsUInt32Number input = pixels == SourcePixels::Cmyk ? TYPE_CMYK_8 : TYPE_RGB_8;
  s.transform = cmsCreateTransformTHR(s.context, s.source, input, s.srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  if (!s.transform) fail(s.error, "the profile cannot transform these pixels");
}

ColorTransform::~ColorTransform() = default;

void ColorTransform::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  constexpr std::size_t chunk = std::numeric_limits<cmsUInt32Number>::max() / 4;
  while (pixels > 0) {
    const std::size_t n = std::min(pixels, chunk);
    cmsDoTransform(state_->transform, in, out, static_cast<cmsUInt32Number>(n));
    in += n * (cmsGetTransformInputFormat(state_->transform) == TYPE_CMYK_8 ? 4 : 3);
    out += n * 3;
    pixels -= n;
  }
}

Image8 convert_to_srgb(std::span<const std::uint8_t> icc, Image8 image, SourcePixels pixels) {
  const int expected = pixels == SourcePixels::Cmyk ? 4 : 3;
  if (image.channels != expected) throw std::invalid_argument("Pixel layout does not match the image.");
  ColorTransform first(icc, pixels);  // fails here, on the calling thread, for a bad profile
  Image8 out;
  if (pixels == SourcePixels::Cmyk) out = Image8(image.width, image.height, 3);
  Image8& target = pixels == SourcePixels::Cmyk ? out : image;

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
        ColorTransform second(icc, pixels);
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
