#include "media/heif_reader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "base/errors.h"
#include "media/color_profile.h"
#include "media/image_limits.h"

namespace fathomly {

namespace {

constexpr const char* kNoPrimary = "This HEIF file holds no primary image.";
constexpr const char* kUnsupportedCodec =
    "This HEIF photo is compressed with a codec that this installation cannot decode; convert it to JPEG or PNG "
    "with the camera's or the phone's own software first.";

// Brands of still images in HEIF and AVIF files (ISO/IEC 23008-12, AV1 Image
// File Format); sequences ('msf1', 'hevc', 'avis') are photos only when they
// also name one of these.
bool is_still_brand(std::string_view brand) {
  return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "mif1" ||
         brand == "mif2" || brand == "avif";
}

std::uint32_t big_endian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// libheif's own text, as a sentence.
std::string heif_text(const heif_error& error) {
  std::string text = error.message && *error.message ? error.message : "unknown error";
  if (text.back() != '.') text += '.';
  return text;
}

// The failure for a libheif status other than success.
[[noreturn]] void fail(const heif_error& error) {
  if (error.code == heif_error_Unsupported_feature &&
      (error.subcode == heif_suberror_Unsupported_codec || error.subcode == heif_suberror_Unsupported_image_type))
    throw ValueError(kUnsupportedCodec);
  if (error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature)
    throw ValueError("This HEIF file uses a feature that this version cannot read: " + heif_text(error));
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    throw ValueError("This HEIF photo declares more than the 500 megapixels this version can open.");
  if (error.code == heif_error_Memory_allocation_error)
    throw ValueError("This HEIF photo is too large to decode in the memory available.");
  if (error.subcode == heif_suberror_No_or_invalid_primary_item || error.subcode == heif_suberror_No_pitm_box)
    throw ValueError(kNoPrimary);
  throw std::runtime_error("Cannot decode this HEIF photo; it may be damaged or incomplete: " + heif_text(error));
}

void check(const heif_error& error) {
  if (error.code != heif_error_Ok) fail(error);
}

// An nclx field read as the number the file stored: libheif keeps the code
// points unchecked in enum fields, and reading a value that names no
// enumerator through the enum type is undefined.
template <class Enum>
int code_of(const Enum& field) {
  static_assert(std::is_enum_v<Enum>);
  std::underlying_type_t<Enum> value{};
  std::memcpy(&value, &field, sizeof value);
  return static_cast<int>(value);
}

// The profile an nclx description stands for; empty for sRGB and for what is
// taken as sRGB (unspecified primaries or transfer, BT.709 primaries with an
// SDR curve).
std::vector<std::uint8_t> profile_of(const heif_color_profile_nclx& nclx) {
  using T = RgbColorSpace::Transfer;
  const int primaries = code_of(nclx.color_primaries);
  const int transfer = code_of(nclx.transfer_characteristics);
  T curve = T::Srgb;
  switch (transfer) {
    case 8:
      curve = T::Linear;
      break;
    case 4:
      curve = T::Gamma22;
      break;
    case 5:
      curve = T::Gamma28;
      break;
    case 16:
      curve = T::Pq;
      break;
    case 18:
      curve = T::Hlg;
      break;
    default:  // sRGB, BT.709, BT.601, BT.2020 and unspecified: the sRGB curve
      break;
  }
  // BT.709 (1), unspecified (2) and codes this table lacks keep the sRGB primaries.
  struct Primaries {
    int code;
    double rx, ry, gx, gy, bx, by, wx, wy;
  };
  static constexpr Primaries kTable[] = {
      {4, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316},           // BT.470 System M
      {5, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290},         // BT.601 625
      {6, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},   // BT.601 525
      {7, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},   // SMPTE 240M
      {9, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290},   // BT.2020, BT.2100
      {11, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351},    // DCI-P3
      {12, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290},  // Display P3
      {22, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290},  // EBU Tech. 3213
  };
  const Primaries* named = nullptr;
  for (const Primaries& p : kTable)
    if (p.code == primaries) named = &p;
  if (!named && curve == T::Srgb) return {};
  RgbColorSpace space;
  if (named) {
    space.red_x = named->rx;
    space.red_y = named->ry;
    space.green_x = named->gx;
    space.green_y = named->gy;
    space.blue_x = named->bx;
    space.blue_y = named->by;
    space.white_x = named->wx;
    space.white_y = named->wy;
  }
  space.transfer = curve;
  return make_rgb_profile(space);
}

// The image's color, as the header describes it.
std::vector<std::uint8_t> color_of(const heif_image_handle* handle) {
  const std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(handle);
  if (icc_size > 0) {
    std::vector<std::uint8_t> icc(icc_size);
    check(heif_image_handle_get_raw_color_profile(handle, icc.data()));
    return icc;
  }
  heif_color_profile_nclx* nclx = nullptr;
  const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
  if (error.code != heif_error_Ok || !nclx) return {};
  struct Free {
    heif_color_profile_nclx* p;
    ~Free() { heif_nclx_color_profile_free(p); }
  } free_nclx{nclx};
  return profile_of(*nclx);
}

// The first metadata block of `type` (and, when given, content type), whole.
std::vector<std::uint8_t> metadata_block(const heif_image_handle* handle, const char* type,
                                         const char* content_type = nullptr) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (int i = 0; i < listed; ++i) {
    const heif_item_id id = ids[static_cast<std::size_t>(i)];
    if (content_type) {
      const char* stated = heif_image_handle_get_metadata_content_type(handle, id);
      if (!stated || std::string_view(stated) != content_type) continue;
    }
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0) continue;
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) continue;
    return data;
  }
  return {};
}

// A HEIF 'Exif' item begins with the offset of the TIFF header from the end
// of that 4-byte field; the result is "Exif\0\0" and the TIFF structure, or
// empty when the offset points outside the item.
std::vector<std::uint8_t> exif_block(std::vector<std::uint8_t> item) {
  if (item.size() < 4) return {};
  const std::uint64_t offset = big_endian32(item.data());
  if (offset > item.size() - 4 || item.size() - 4 - offset < 8) return {};
  const std::uint8_t* tiff = item.data() + 4 + offset;
  const std::size_t size = item.size() - 4 - static_cast<std::size_t>(offset);
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff, tiff + size);
  return block;
}

}  // namespace

bool looks_like_heif(std::span<const std::uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t box = big_endian32(head.data());
  const std::size_t end = std::min<std::size_t>(head.size(), box < 16 ? 12 : box);
  const auto brand = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(&head[at]), 4); };
  if (is_still_brand(brand(8))) return true;
  for (std::size_t at = 16; at + 4 <= end; at += 4)  // the compatible brands after the minor version
    if (is_still_brand(brand(at))) return true;
  return false;
}

struct HeifReader::State {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  ~State() {
    if (handle) heif_image_handle_release(handle);
    if (context) heif_context_free(context);
  }
};

HeifReader::HeifReader(std::span<const std::uint8_t> file) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.context = heif_context_alloc();
  if (!s.context) throw std::runtime_error("The HEIF decoder could not be started.");
  // libheif refuses an image of more pixels than the square of this side
  // while it parses, before anything is allocated for the pixels.
  constexpr int kLargestSquare = 22361;  // 22361² > the photo limit
  static_assert(std::uint64_t{kLargestSquare} * kLargestSquare >= kMaxPhotoPixels);
  heif_context_set_maximum_image_size_limit(s.context, kLargestSquare);
  heif_context_set_max_decoding_threads(s.context, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  check(heif_context_read_from_memory_without_copy(s.context, file.data(), file.size(), nullptr));
  if (heif_context_get_number_of_top_level_images(s.context) <= 0) throw ValueError(kNoPrimary);
  check(heif_context_get_primary_image_handle(s.context, &s.handle));

  header_.width = heif_image_handle_get_width(s.handle);
  header_.height = heif_image_handle_get_height(s.handle);
  check_declared_size(header_.width, header_.height);
  const int bits = heif_image_handle_get_luma_bits_per_pixel(s.handle);
  // No depth: libheif knows no decoder for the image's coding at all.
  if (bits <= 0) throw ValueError(kUnsupportedCodec);
  if (bits > 16) throw ValueError("This HEIF photo stores its samples at a depth this version cannot read.");
  header_.bits = bits;
  header_.has_alpha = heif_image_handle_has_alpha_channel(s.handle) != 0;
  header_.icc = color_of(s.handle);
  header_.exif = exif_block(metadata_block(s.handle, "Exif"));
  header_.xmp = metadata_block(s.handle, "mime", "application/rdf+xml");
}

HeifReader::~HeifReader() = default;

namespace {

struct ImageFreer {
  void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
struct OptionsFreer {
  void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

template <class T>
HeifPixelsOf<T> decode_at(heif_image_handle* handle, const HeifHeader& header) {
  constexpr bool wide = sizeof(T) == 2;
  const bool alpha = header.has_alpha;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, OptionsFreer> options(heif_decoding_options_alloc());
  if (!options) throw std::runtime_error("The HEIF decoder could not be started.");
  options->ignore_transformations = 0;  // rotation, mirror and crop applied here, once
  options->convert_hdr_to_8bit = wide ? 0 : 1;
  heif_image* decoded = nullptr;
  check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()));
  const std::unique_ptr<heif_image, ImageFreer> image(decoded);

  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  check_declared_size(width, height);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels * sizeof(T);
  if (!plane || stride < 0 || static_cast<std::size_t>(stride) < row_bytes)
    throw std::runtime_error("The HEIF decoder returned no usable pixels.");

  // Samples of `bits` scaled to the full 16-bit range.
  int bits = wide ? heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) : 8;
  if (bits <= 0 || bits > 16) bits = 16;
  const std::uint32_t top = (1u << bits) - 1u;
  const auto widen = [top](std::uint32_t v) -> T {
    if constexpr (wide) return static_cast<T>((std::min(v, top) * 65535u + top / 2) / top);
    return static_cast<T>(v);
  };

  HeifPixelsOf<T> out;
  out.rgb = Image<T>(width, height, 3, typename Image<T>::Unset{});
  if (alpha) out.alpha = Image<T>(width, height, 1, typename Image<T>::Unset{});
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    T* rgb = out.rgb.row(y);
    T* a = alpha ? out.alpha->row(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        if constexpr (wide) {
          const std::uint8_t* p = row + (static_cast<std::size_t>(x) * channels + c) * 2;
          v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
        } else {
          v = row[static_cast<std::size_t>(x) * channels + c];
        }
        if (c < 3)
          rgb[static_cast<std::size_t>(x) * 3 + c] = widen(v);
        else
          a[x] = widen(v);
      }
    }
  }
  return out;
}

}  // namespace

HeifPixelsOf<std::uint8_t> HeifReader::decode() { return decode_at<std::uint8_t>(state_->handle, header_); }

HeifPixelsOf<std::uint16_t> HeifReader::decode16() { return decode_at<std::uint16_t>(state_->handle, header_); }

}  // namespace fathomly
