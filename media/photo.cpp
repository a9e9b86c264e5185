#include "media/photo.h"

#include <tiff.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "base/errors.h"
#include "media/color_profile.h"
#include "media/exif.h"
#include "media/file_bytes.h"
#include "media/heif_reader.h"
#include "media/image_limits.h"
#include "media/jpeg_reader.h"
#include "media/metadata.h"
#include "media/orientation.h"
#include "media/png_reader.h"
#include "media/thumbnail.h"
#include "media/tiff_reader.h"
#include "media/webp_reader.h"
#include "platform/memory.h"

namespace fathomly {

namespace {

// The preview frame a JPEG's read makes while it decodes.
struct FrameRequest {
  int edge = 720;
  Following following = Following::OwnThread;
};

constexpr const char* kMultipleFrames = "Animated images and multi-page TIFFs are not supported yet.";
constexpr const char* kOnly8Bit = "This version supports 8-bit photos only.";

enum class Format { Jpeg, Png, Tiff, Webp, Heif };

// The format from the first bytes of the content; the suffix plays no part.
Format identify(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin() + at);
  };
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return Format::Png;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
    return Format::Tiff;
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return Format::Webp;
  if (looks_like_heif(b)) return Format::Heif;
  if (b.empty()) throw ValueError(EMPTY_FILE);
  throw ValueError("This file is not a photo in a format this version reads (JPEG, PNG, TIFF, WebP or HEIF).");
}

// Pixels straight from a decoder, in stored orientation, at the depth of T.
template <class T>
struct DecodedOf {
  Image<T> pixels;  // RGB, or as `source` says
  SourcePixels source = SourcePixels::Rgb;
  bool converted = false;            // already transformed through the embedded profile
  std::exception_ptr profile_error;  // a profile failure noticed while decoding, raised in its place
  std::optional<Image<T>> alpha;
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> exif;  // the container's EXIF block
  int tiff_orientation = 0;
  bool is_tiff = false;
  // The decoder has turned the pixels upright itself (a HEIF image's own
  // transformations); an EXIF Orientation only describes them then.
  bool upright = false;
  SourceMetadata metadata;           // XMP, IPTC and PNG text as the container holds them
  std::optional<TiffMetadata> tiff;  // a TIFF's metadata, read from its own tags
  std::optional<Image8> frame;       // the preview frame of `pixels`, made while they were decoded
};
using Decoded = DecodedOf<std::uint8_t>;
using Decoded16 = DecodedOf<std::uint16_t>;
using AnyDecoded = std::variant<Decoded, Decoded16>;

// Plain conversion of CMYK (0 = no ink) without a profile.
template <class T>
Image<T> cmyk_to_rgb(const Image<T>& cmyk) {
  constexpr std::uint64_t top = std::numeric_limits<T>::max();
  Image<T> rgb(cmyk.width, cmyk.height, 3);
  const T* in = cmyk.data.data();
  T* out = rgb.data.data();
  for (std::size_t i = 0; i < cmyk.pixel_count(); ++i, in += 4, out += 3) {
    const std::uint64_t white = top - in[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<T>(((top - in[c]) * white + top / 2) / top);
  }
  return rgb;
}

// Decodes a JPEG at `eighths` / 8 while transforming its decoded rows through
// the embedded profile: one transform on a helper thread follows the decoder
// band by band, and the decoding thread joins in with its own transform once
// the data is decoded. Every row goes through one transform of the same
// profile, so the result does not depend on which thread took it.
Image8 decode_jpeg_converting(JpegReader& reader, int eighths, std::exception_ptr& profile_error) {
  const std::vector<std::uint8_t>& icc = reader.header().icc;
  constexpr int kBand = 64;

  // Owned here, so that the helper never outlives the rows it works on.
  Image8 result = reader.prepare(eighths);
  std::mutex mutex;
  std::condition_variable changed;
  Image8* image = nullptr;
  int rows_ready = 0;
  bool decoding_over = false;
  std::unique_ptr<ColorTransform> for_decoder;  // made by the helper, used by the decoding thread
  bool transforms_ready = false;
  std::exception_ptr setup_error;
  std::atomic<int> next_band{0};

  auto convert_bands = [&](ColorTransform& transform, bool wait_for_rows) {
    for (;;) {
      const int band = next_band.fetch_add(1);
      int first = 0, end = 0;
      Image8* target = nullptr;
      {
        std::unique_lock lock(mutex);
        if (wait_for_rows)
          changed.wait(lock, [&] {
            return decoding_over || (image && rows_ready >= std::min(image->height, (band + 1) * kBand));
          });
        if (!image) return;
        first = band * kBand;
        end = std::min(image->height, first + kBand);
        if (first >= image->height || rows_ready < end) return;
        target = image;
      }
      for (int y = first; y < end; ++y)
        transform.apply(target->row(y), target->row(y), static_cast<std::size_t>(target->width));
    }
  };

  std::thread helper([&] {
    std::unique_ptr<ColorTransform> own;
    try {
      own = std::make_unique<ColorTransform>(icc, SourcePixels::Rgb);
      auto second = std::make_unique<ColorTransform>(icc, SourcePixels::Rgb);
      std::lock_guard lock(mutex);
      for_decoder = std::move(second);
      transforms_ready = true;
    } catch (...) {
      std::lock_guard lock(mutex);
      setup_error = std::current_exception();
      transforms_ready = true;
    }
    changed.notify_all();
    if (own) convert_bands(*own, true);
  });

  try {
    reader.read(result, [&](int rows) {
      {
        std::lock_guard lock(mutex);
        image = &result;
        rows_ready = rows;
      }
      changed.notify_all();
    });
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      image = nullptr;  // stop the helper: the rows will never come
      decoding_over = true;
    }
    changed.notify_all();
    helper.join();
    throw;
  }
  {
    std::unique_lock lock(mutex);
    image = &result;
    rows_ready = result.height;
    decoding_over = true;
    changed.notify_all();
    changed.wait(lock, [&] { return transforms_ready; });
  }
  if (for_decoder) convert_bands(*for_decoder, false);
  helper.join();
  profile_error = setup_error;
  return result;
}

// The smallest DCT scale (in eighths) keeping both decoded sides at least
// twice the preview's, in stored orientation.
int preview_scale(const JpegReader& reader, int orientation, int edge) {
  const auto& h = reader.header();
  const bool swap = swaps_sides(orientation);
  const Size upright = thumbnail_size(swap ? h.height : h.width, swap ? h.width : h.height, edge);
  const long long need_w = 2LL * (swap ? upright.height : upright.width);
  const long long need_h = 2LL * (swap ? upright.width : upright.height);
  for (int eighths = 1; eighths < 8; ++eighths) {
    int w = 0, hh = 0;
    reader.scaled_size(eighths, w, hh);
    if (w >= need_w && hh >= need_h) return eighths;
  }
  return 8;
}

Decoded decode_jpeg(std::span<const std::uint8_t> file, std::optional<int> preview_edge,
                    std::optional<FrameRequest> frame_request) {
  JpegReader reader(file);
  Decoded d;
  const JpegHeader& h = reader.header();
  d.exif = h.exif;
  d.icc = h.icc;
  d.metadata.xmp = h.xmp;
  d.metadata.iptc = h.photoshop;
  int eighths = 8;
  if (preview_edge) eighths = preview_scale(reader, exif_orientation(h.exif), *preview_edge);
  if (!h.icc.empty() && h.color != JpegColor::Cmyk) {
    d.pixels = decode_jpeg_converting(reader, eighths, d.profile_error);
    d.converted = !d.profile_error;
  } else if (frame_request && h.color != JpegColor::Cmyk && !moves_pixels(exif_orientation(h.exif))) {
    // The decoded rows are the photo's own: its preview frame follows the decoder.
    Image8 image = reader.prepare(eighths);
    ThumbnailFollower follower(image, frame_request->edge, frame_request->following);
    reader.read(image, [&follower](int rows) { follower.rows_ready(rows); });
    d.frame = follower.finish();
    d.pixels = std::move(image);
  } else {
    d.pixels = reader.decode(eighths);
    if (h.color == JpegColor::Cmyk) d.source = SourcePixels::Cmyk;
  }
  return d;
}

template <class T>
DecodedOf<T> from_png(PngPixelsOf<T> pixels, const PngHeader& h) {
  DecodedOf<T> d;
  d.pixels = std::move(pixels.rgb);
  d.alpha = std::move(pixels.alpha);
  d.exif = std::move(pixels.exif);
  d.icc = h.icc;
  d.metadata = std::move(pixels.metadata);
  return d;
}

// 16-bit PNGs keep their depth; every other PNG is read at 8 bits.
// A preview reads only the EXIF block, for the orientation.
AnyDecoded decode_png(std::span<const std::uint8_t> file, bool all_metadata) {
  PngReader reader(file);
  const PngHeader& h = reader.header();
  if (h.frames > 1) throw ValueError(kMultipleFrames);
  if (h.bit_depth > 8) return from_png(reader.decode16(all_metadata), h);
  return from_png(reader.decode(all_metadata), h);
}

template <class T>
DecodedOf<T> from_tiff(TiffPixelsOf<T> pixels, const TiffHeader& h, std::span<const std::uint8_t> file,
                       bool with_metadata) {
  DecodedOf<T> d;
  if (pixels.color == TiffColor::Cmyk) d.source = SourcePixels::Cmyk;
  if (pixels.color == TiffColor::Lab) d.source = SourcePixels::Lab;
  d.pixels = std::move(pixels.pixels);
  d.alpha = std::move(pixels.alpha);
  d.icc = h.icc;
  d.tiff_orientation = h.orientation;
  d.is_tiff = true;
  if (with_metadata) {
    const bool turned = swaps_sides(h.orientation);
    d.tiff =
        read_tiff_metadata(file, turned ? d.pixels.height : d.pixels.width, turned ? d.pixels.width : d.pixels.height);
    d.metadata.xmp = d.tiff->xmp;
    d.metadata.iptc = d.tiff->iptc;
  }
  return d;
}

// TIFFs of more than 8 bits per sample keep 16-bit depth.
AnyDecoded decode_tiff(std::span<const std::uint8_t> file, bool with_metadata) {
  TiffReader reader(file);
  const TiffHeader& h = reader.header();
  if (h.directories > 1) throw ValueError(kMultipleFrames);
  if (h.single_channel_beyond_16_bits()) throw ValueError(kOnly8Bit);
  // Samples of more than 16 bits, or of floating point, in any layout.
  if (h.bits_per_sample > 16 || h.sample_format == SAMPLEFORMAT_IEEEFP) throw ValueError(kOnly8Bit);
  if (h.bits_per_sample > 8) return from_tiff(reader.decode16(), h, file, with_metadata);
  return from_tiff(reader.decode(), h, file, with_metadata);
}

template <class T>
DecodedOf<T> from_heif(HeifPixelsOf<T> pixels, const HeifHeader& h) {
  DecodedOf<T> d;
  d.pixels = std::move(pixels.rgb);
  d.alpha = std::move(pixels.alpha);
  d.icc = h.icc;
  d.exif = h.exif;
  d.metadata.xmp = h.xmp;
  d.upright = true;
  return d;
}

// HEIF images of more than 8 bits per sample (10 and 12) keep them, at 16 bits.
AnyDecoded decode_heif(std::span<const std::uint8_t> file, const HeaderSeen& seen) {
  HeifReader reader(file);
  const HeifHeader& h = reader.header();
  if (seen) seen(h.width, h.height);
  if (h.bits > 8) return from_heif(reader.decode16(), h);
  return from_heif(reader.decode(), h);
}

Decoded decode_webp(std::span<const std::uint8_t> file) {
  WebpReader reader(file);
  const WebpHeader& h = reader.header();
  if (h.frames > 1) throw ValueError(kMultipleFrames);
  WebpPixels pixels = reader.decode();
  Decoded d;
  d.pixels = std::move(pixels.rgb);
  d.alpha = std::move(pixels.alpha);
  d.exif = h.exif;
  d.icc = h.icc;
  d.metadata.xmp = h.xmp;
  return d;
}

std::uint32_t big_endian(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The size a JPEG's frame header declares, found by walking the marker
// segments from the file's start by their lengths, so that large metadata
// segments are skipped unread. Nothing when the walk reaches the scan data or
// the end first: the decoder then says what is wrong.
std::optional<std::pair<long long, long long>> jpeg_declared_size(SourceFile& source) {
  std::uint64_t at = 2;
  std::uint8_t head[9];
  for (int segment = 0; segment < 100000; ++segment) {
    if (source.read_at(at, std::span(head, 4)) < 4 || head[0] != 0xFF) return std::nullopt;
    const std::uint8_t marker = head[1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (source.read_at(at + 4, std::span(head, 5)) < 5) return std::nullopt;
      return std::pair<long long, long long>(big_endian(head + 3, 2), big_endian(head + 1, 2));
    }
    at += 2 + big_endian(head + 2, 2);
  }
  return std::nullopt;
}

// The width and height a photo's header declares, when it declares them
// where they can be found without decoding.
std::optional<std::pair<long long, long long>> header_size(Format format, SourceFile& source,
                                                           std::span<const std::uint8_t> head) {
  switch (format) {
    case Format::Jpeg: {
      const auto size = jpeg_declared_size(source);
      // A height of 0 leaves it to a later marker, which the decoder refuses.
      if (size && size->first > 0 && size->second > 0) return size;
      return std::nullopt;
    }
    case Format::Png:
      if (head.size() >= 24 && std::memcmp(head.data() + 12, "IHDR", 4) == 0)
        return std::pair<long long, long long>(big_endian(head.data() + 16, 4), big_endian(head.data() + 20, 4));
      return std::nullopt;
    case Format::Tiff:
      return tiff_declared_size(source);
    case Format::Heif:
      return std::nullopt;  // the HEIF reader checks the size it parses
    case Format::Webp:
      // The extended format's canvas: 24-bit sides minus one, little-endian.
      if (head.size() >= 30 && std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
        auto side = [&](int at) { return 1LL + (head[at] | head[at + 1] << 8 | head[at + 2] << 16); };
        return std::pair<long long, long long>(side(24), side(27));
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void check_photo_header(const std::filesystem::path& path) {
  SourceFile source(path);
  std::uint8_t head_bytes[64];
  const std::span<const std::uint8_t> head(head_bytes, source.read_at(0, head_bytes));
  const Format format = identify(head);
  if (const auto size = header_size(format, source, head)) check_declared_size(size->first, size->second);
}

namespace {

// What decoding a photo of the declared size may take at most, in bytes: 1.6
// times its decoded samples, as measured (the decoder's own rows, the alpha
// plane and the conversions beside the samples). A PNG's header tells its
// samples; any other photo is taken as 8-bit RGB.
std::uint64_t memory_need(Format format, std::span<const std::uint8_t> head, long long width, long long height) {
  std::uint64_t bytes_per_pixel = 3;
  if (format == Format::Png && head.size() >= 26) {
    const int depth = head[24], color = head[25];
    const std::uint64_t channels = color == 0 ? 1 : color == 4 ? 2 : color == 6 || color == 3 ? 4 : 3;
    bytes_per_pixel = channels * (depth > 8 ? 2 : 1);
  }
  const std::uint64_t decoded =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * bytes_per_pixel;
  return decoded + decoded * 3 / 5;
}

AnyDecoded decode(const std::filesystem::path& path, std::optional<int> preview_edge,
                  std::optional<FrameRequest> frame_request, const HeaderSeen& seen, std::uint64_t& need) {
  // The header first: what the file is and the size it declares are checked
  // before its body is read. Then the whole file, read once: the decoders
  // work from memory, and the file is closed before any decoding starts.
  SourceFile source(path);
  std::uint8_t head_bytes[64];
  const std::span<const std::uint8_t> head(head_bytes, source.read_at(0, head_bytes));
  const Format format = identify(head);
  // A photo that declares more pixels than this version opens is refused
  // before its file is read into memory.
  if (const auto size = header_size(format, source, head)) {
    check_declared_size(size->first, size->second);
    need = memory_need(format, head, size->first, size->second);
    // Said before anything is decoded when the computer has not that much.
    const std::uint64_t memory = platform::physical_memory();
    if (memory > 0 && need > memory)
      throw MemoryError(not_enough_memory("photo", need) + " This computer has " + memory_amount(memory) + ".");
    if (seen) seen(size->first, size->second);
  }
  const FileBytes read(source);
  source.close();
  const std::span<const std::uint8_t> file = read.bytes();
  switch (format) {
    case Format::Jpeg:
      return decode_jpeg(file, preview_edge, frame_request);
    case Format::Png:
      return decode_png(file, !preview_edge);
    case Format::Tiff:
      return decode_tiff(file, !preview_edge);
    case Format::Webp:
      return decode_webp(file);
    case Format::Heif:
      return decode_heif(file, seen);
  }
  throw std::logic_error("unknown photo format");
}

// The photo's metadata held to METADATA_LIMIT whatever its container: the ICC
// profile first (one larger than the whole limit is refused, as it cannot be
// applied in part), then the EXIF block, XMP, IPTC and text chunks in that
// order, each left out when it no longer fits.
template <class T>
void keep_within_budget(DecodedOf<T>& d) {
  MetadataBudget budget;
  if (!budget.take(d.icc.size()))
    throw ValueError("Cannot interpret this photo's color profile: the embedded profile is larger than " +
                     std::to_string(METADATA_LIMIT >> 20) + " MB.");
  if (!budget.take(d.exif.size())) d.exif.clear();
  if (d.tiff && d.tiff->exif && !budget.take(d.tiff->exif->size())) d.tiff->exif.reset();
  if (!budget.take(d.metadata.xmp.size())) d.metadata.xmp.clear();
  if (!budget.take(d.metadata.iptc.size())) d.metadata.iptc.clear();
  std::erase_if(d.metadata.text, [&](const TextChunk& chunk) {
    return !budget.take(chunk.keyword.size() + chunk.text.size() + chunk.language.size() +
                        chunk.translated_keyword.size());
  });
}

template <class T>
using LoadedPhotoOf = std::conditional_t<sizeof(T) == 1, LoadedPhoto, LoadedPhoto16>;

void keep_alpha(LoadedPhoto& photo, std::optional<Image8> alpha) { photo.metadata.alpha = std::move(alpha); }
void keep_alpha(LoadedPhoto16& photo, std::optional<Image16> alpha) { photo.alpha = std::move(alpha); }

// The photo, upright and in sRGB, with its metadata, from decoded pixels; and
// into `frame`, when given, the frame made while decoding if those pixels are
// the photo's as they stand.
template <class T>
LoadedPhotoOf<T> finish(DecodedOf<T> d, bool for_preview, std::optional<Image8>* frame = nullptr) {
  keep_within_budget(d);
  LoadedPhotoOf<T> result;
  // Orientation and the EXIF block to carry. A TIFF's own tags are not EXIF
  // data: its tag 274 turns the pixels, but it yields no block.
  int orientation = d.tiff_orientation;
  if (d.upright && !d.exif.empty()) {
    // The block is carried with Orientation 1; its pixel dimensions are
    // those of the pixels as they are.
    const bool turned = swaps_sides(exif_orientation(d.exif));
    const int width = d.pixels.width, height = d.pixels.height;
    result.metadata.exif = read_exif_for_upright_copy(d.exif, turned ? height : width, turned ? width : height).block;
  } else if (!d.is_tiff && !d.exif.empty()) {
    UprightExif exif = read_exif_for_upright_copy(d.exif, d.pixels.width, d.pixels.height);
    orientation = exif.orientation;
    result.metadata.exif = std::move(exif.block);
  }
  d.pixels = apply_orientation(std::move(d.pixels), orientation);
  if (d.alpha) d.alpha = apply_orientation(std::move(*d.alpha), orientation);

  // What else a copy carries, prepared for the upright photo; a preview
  // needs none of it.
  if (!for_preview) {
    auto& m = result.metadata;
    if (d.tiff) m.tiff_exif = std::move(d.tiff->exif);
    if (!d.metadata.xmp.empty()) m.xmp = prepare_xmp(d.metadata.xmp, d.pixels.width, d.pixels.height);
    if (!d.metadata.iptc.empty()) m.iptc = prepare_iptc(d.metadata.iptc);
    m.text = std::move(d.metadata.text);
  }

  if (d.profile_error) std::rethrow_exception(d.profile_error);
  if (!d.icc.empty() && !d.converted) {
    result.photo = convert_to_srgb(d.icc, std::move(d.pixels), d.source);
  } else if (d.source == SourcePixels::Cmyk) {
    result.photo = cmyk_to_rgb(d.pixels);
  } else if (d.source == SourcePixels::Lab) {
    throw std::logic_error("CIELAB pixels are only read with a profile to convert them through.");
  } else {
    if (frame && !moves_pixels(orientation)) *frame = std::move(d.frame);
    result.photo = std::move(d.pixels);
  }
  result.metadata.icc_profile = builtin_srgb_profile();
  keep_alpha(result, std::move(d.alpha));
  return result;
}

// A photo with 8-bit samples, the 16-bit ones rounded to the nearest 8-bit value.
LoadedPhoto narrow(PhotoAtDepth loaded) {
  if (auto* photo = std::get_if<LoadedPhoto>(&loaded)) return std::move(*photo);
  auto& deep = std::get<LoadedPhoto16>(loaded);
  LoadedPhoto out;
  out.photo = reduce_to_8_bits(deep.photo);
  out.reduced = true;
  out.metadata = std::move(deep.metadata);
  if (deep.alpha) out.metadata.alpha = reduce_to_8_bits(*deep.alpha);
  return out;
}

// Reads a photo with `need` set from its header (0 until it is known).
PhotoAtDepth load(const std::filesystem::path& path, std::optional<int> preview_edge, std::uint64_t& need,
                  std::optional<FrameRequest> frame_request = std::nullopt, std::optional<Image8>* frame = nullptr,
                  const HeaderSeen& seen = {}) {
  return std::visit(
      [&](auto&& decoded) -> PhotoAtDepth { return finish(std::move(decoded), preview_edge.has_value(), frame); },
      decode(path, preview_edge, frame_request, seen, need));
}

// Runs `read(need)`: an allocation that fails anywhere in it ends the load
// with a MemoryError, whose sentence says what the photo's header declared
// it needs.
template <class Read>
auto saying_memory(Read&& read) {
  std::uint64_t need = 0;
  try {
    return read(need);
  } catch (const std::bad_alloc&) {
    throw MemoryError(not_enough_memory("photo", need));
  }
}

}  // namespace

Image8 reduce_to_8_bits(const Image16& image) {
  Image8 out(image.width, image.height, image.channels);
  for (std::size_t i = 0; i < image.data.size(); ++i)
    out.data[i] = static_cast<std::uint8_t>((std::uint32_t{image.data[i]} + 128u) / 257u);
  return out;
}

PhotoAtDepth load_photo_at_depth(const std::filesystem::path& path, const HeaderSeen& seen) {
  return saying_memory(
      [&](std::uint64_t& need) { return load(path, std::nullopt, need, std::nullopt, nullptr, seen); });
}

LoadedPhoto load_photo(const std::filesystem::path& path, const HeaderSeen& seen) {
  return saying_memory(
      [&](std::uint64_t& need) { return narrow(load(path, std::nullopt, need, std::nullopt, nullptr, seen)); });
}

LoadedPhoto load_photo_for_preview(const std::filesystem::path& path, int edge) {
  return saying_memory([&](std::uint64_t& need) { return narrow(load(path, edge, need)); });
}

FramedPhoto load_photo_and_frame(const std::filesystem::path& path, int edge, const HeaderSeen& seen,
                                 Following following) {
  return saying_memory([&](std::uint64_t& need) {
    std::optional<Image8> frame;
    FramedPhoto result{narrow(load(path, std::nullopt, need, FrameRequest{edge, following}, &frame, seen)), {}};
    result.frame = frame ? std::move(*frame) : thumbnail(result.loaded.photo, edge);
    return result;
  });
}

const std::vector<std::uint8_t>& srgb_icc_profile() { return builtin_srgb_profile(); }

}  // namespace fathomly
