#include "media/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "media/file_bytes.h"
#include "media/image_limits.h"

namespace fathomly {

namespace {

struct MemoryFile {
  std::span<const std::uint8_t> data;
  std::uint64_t offset = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const std::uint64_t available = f->offset < f->data.size() ? f->data.size() - f->offset : 0;
  const std::uint64_t n = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size));
  if (n > 0) std::memcpy(buffer, f->data.data() + f->offset, n);
  f->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->offset;
  if (whence == SEEK_END) base = f->data.size();
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
  f->offset = base + offset;
  return f->offset;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data.size(); }

int map_proc(thandle_t handle, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(handle);
  *base = const_cast<std::uint8_t*>(f->data.data());  // read-only use: the file is opened for reading
  *size = f->data.size();
  return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (f->error.empty()) f->error = text;
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Every failure's sentence, with libtiff's own text after it in parentheses.
constexpr const char* DAMAGED = "This TIFF photo is damaged or stored in a way that cannot be read";

}  // namespace

bool TiffHeader::single_channel_beyond_16_bits() const {
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE || photometric < 0;
  return gray && samples_per_pixel == 1 && (bits_per_sample > 16 || sample_format == SAMPLEFORMAT_IEEEFP);
}

struct TiffReader::State {
  MemoryFile file;
  TIFF* tiff = nullptr;
  ~State() {
    if (tiff) TIFFClose(tiff);
  }
  // A sentence of ours, with libtiff's own text after it.
  std::runtime_error failure(const char* fallback) const {
    if (file.error.empty()) return std::runtime_error(fallback);
    std::string text = file.error;
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return std::runtime_error(std::string(DAMAGED) + " (libtiff: " + text + ").");
  }
};

TiffReader::TiffReader(std::span<const std::uint8_t> file) : state_(new State) {
  State& s = *state_;
  s.file.data = file;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::runtime_error("The TIFF decoder could not be started.");
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &s.file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &s.file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 30);
  s.tiff = TIFFClientOpenExt("photo", "r", &s.file, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                             unmap_proc, options);
  TIFFOpenOptionsFree(options);
  if (!s.tiff) throw s.failure("The TIFF file could not be read.");
  TIFF* t = s.tiff;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  if (width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    throw_inconsistent_size(width, height);
  header_.width = static_cast<int>(width);
  header_.height = static_cast<int>(height);
  const tdir_t directories = TIFFNumberOfDirectories(t);
  header_.directories = static_cast<int>(directories);
  TIFFSetDirectory(t, 0);
  std::uint16_t value = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &value);
  header_.samples_per_pixel = value;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &value);
  header_.bits_per_sample = value;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &value);
  header_.sample_format = value;
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &value)) header_.photometric = value;
  if (TIFFGetField(t, TIFFTAG_ORIENTATION, &value)) header_.orientation = value;
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc && icc_length > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(icc);
    header_.icc.assign(bytes, bytes + icc_length);
  }
  // Counting pages may have met a damaged link further down the chain; that
  // text must not stand for a later failure of the first page.
  s.file.error.clear();
}

TiffReader::~TiffReader() = default;

namespace {

enum class Layout { Gray, Rgb, Cmyk, Lab };

template <class T>
void unpremultiply(T* color, int channels, T a) {
  constexpr std::uint32_t top = std::numeric_limits<T>::max();
  if (a == 0 || a == top) return;
  for (int c = 0; c < channels; ++c)
    color[c] = static_cast<T>(std::min<std::uint64_t>(top, (std::uint64_t{color[c]} * top + a / 2) / a));
}

// CIELAB samples as Little CMS reads them: L* over the sample range as TIFF
// stores it; a* and b*, stored signed (CIELAB) or offset by half the range
// (ICCLAB) in steps of 1/256 at 16 bits, become offset by 128 or 0x8080.
template <class T>
void to_lcms_lab(Image<T>& lab, bool signed_ab) {
  for (std::size_t i = 0; i < lab.pixel_count(); ++i) {
    T* px = lab.data.data() + i * 3;
    for (int c = 1; c < 3; ++c) {
      if constexpr (sizeof(T) == 1) {
        if (signed_ab) px[c] = static_cast<T>(px[c] ^ 0x80);
      } else {
        const double value = signed_ab ? static_cast<std::int16_t>(px[c]) / 256.0 : px[c] / 256.0 - 128.0;
        px[c] = static_cast<T>(std::clamp(std::nearbyint((value + 128.0) * 257.0), 0.0, 65535.0));
      }
    }
  }
}

// The display libtiff's RGBA reader renders CIELAB for: sRGB primaries,
// reference white at 100 giving 255, black at 1, gamma 2.4.
const TIFFDisplay kLibtiffDisplay = {
    {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
    100.0F,
    100.0F,
    100.0F,
    255,
    255,
    255,
    1.0F,
    1.0F,
    1.0F,
    2.4F,
    2.4F,
    2.4F};

// CIELAB samples that carry no profile of their own become RGB as libtiff's
// RGBA reader makes them, for the white point the file names (libtiff's
// default when it names none); read from the stored samples, transparent
// pixels keep their colors. 16-bit samples go through the same formula at
// their own precision, and the 8-bit result is widened (v * 257).
template <class T>
void render_lab_as_libtiff(Image<T>& image, bool signed_ab, TIFF* tiff) {
  constexpr const char* kBadWhite = "The TIFF white point is not valid.";
  float* white = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_WHITEPOINT, &white) || !white || !(white[1] > 0.0F))
    throw std::runtime_error(kBadWhite);
  float reference[3];
  reference[1] = 100.0F;
  reference[0] = white[0] / white[1] * reference[1];
  reference[2] = (1.0F - white[0] - white[1]) / white[1] * reference[1];
  auto state = std::make_unique<TIFFCIELabToRGB>();
  if (TIFFCIELabToRGBInit(state.get(), &kLibtiffDisplay, reference) < 0) throw std::runtime_error(kBadWhite);
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    T* px = image.data.data() + i * 3;
    float X = 0, Y = 0, Z = 0;
    if constexpr (sizeof(T) == 1) {
      const int a = signed_ab ? static_cast<std::int8_t>(px[1]) : px[1] - 128;
      const int b = signed_ab ? static_cast<std::int8_t>(px[2]) : px[2] - 128;
      TIFFCIELabToXYZ(state.get(), px[0], a, b, &X, &Y, &Z);
    } else {
      // libtiff's own formula for 16-bit samples (a* and b* in 1/256 steps),
      // which its public interface does not offer.
      const float a = static_cast<float>(signed_ab ? static_cast<std::int16_t>(px[1]) : px[1] - 32768);
      const float b = static_cast<float>(signed_ab ? static_cast<std::int16_t>(px[2]) : px[2] - 32768);
      const float L = static_cast<float>(px[0]) * 100.0F / 65535.0F;
      float cby;
      if (L < 8.856F) {
        Y = (L * state->Y0) / 903.292F;
        cby = 7.787F * (Y / state->Y0) + 16.0F / 116.0F;
      } else {
        cby = (L + 16.0F) / 116.0F;
        Y = state->Y0 * cby * cby * cby;
      }
      float tmp = a / 256.0F / 500.0F + cby;
      X = tmp < 0.2069F ? state->X0 * (tmp - 0.13793F) / 7.787F : state->X0 * tmp * tmp * tmp;
      tmp = cby - b / 256.0F / 200.0F;
      Z = tmp < 0.2069F ? state->Z0 * (tmp - 0.13793F) / 7.787F : state->Z0 * tmp * tmp * tmp;
    }
    std::uint32_t r = 0, g = 0, b = 0;
    TIFFXYZToRGB(state.get(), X, Y, Z, &r, &g, &b);
    constexpr std::uint32_t widen = sizeof(T) == 1 ? 1 : 257;
    px[0] = static_cast<T>(r * widen);
    px[1] = static_cast<T>(g * widen);
    px[2] = static_cast<T>(b * widen);
  }
}

}  // namespace

// Reads the samples of layouts stored as plain gray, RGB, 4-ink CMYK or CIELAB
// samples of the width of T, in strips or tiles, chunky or planar. Returns
// false, leaving `out` alone, for any other layout.
template <class T>
bool TiffReader::decode_samples(TiffPixelsOf<T>& out) {
  State& s = *state_;
  TIFF* t = s.tiff;
  constexpr int bits = sizeof(T) * 8;
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, ink_set = INKSET_CMYK;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &ink_set);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

  Layout layout = Layout::Rgb;
  int base = 0;
  switch (header_.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      layout = Layout::Gray;
      base = 1;
      break;
    case PHOTOMETRIC_RGB:
      layout = Layout::Rgb;
      base = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (ink_set == INKSET_CMYK) {
        layout = Layout::Cmyk;
        base = 4;
      }
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-compressed YCbCr (chunky) is decoded by libjpeg into RGB samples,
      // which are then read as stored RGB.
      if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG &&
          TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
        layout = Layout::Rgb;
        base = 3;
      }
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      // Converted through the embedded profile, or without one as libtiff
      // renders CIELAB.
      layout = Layout::Lab;
      base = 3;
      break;
    default:
      break;
  }
  const int spp = header_.samples_per_pixel;
  if (base == 0 || header_.bits_per_sample != bits || header_.sample_format != SAMPLEFORMAT_UINT || spp < base ||
      compression == COMPRESSION_OJPEG)
    return false;
  const bool has_alpha_sample =
      extra_count > 0 && spp > base && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  const bool associated = has_alpha_sample && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool chunky = planar == PLANARCONFIG_CONTIG;
  const int stored = layout == Layout::Cmyk ? 4 : layout == Layout::Gray ? 1 : 3;
  const int channels = layout == Layout::Cmyk ? 4 : 3;
  const int planes = chunky ? 1 : stored + (has_alpha_sample ? 1 : 0);
  const int w = header_.width, h = header_.height;
  const std::size_t per_pixel = chunky ? static_cast<std::size_t>(spp) : 1;  // samples of one plane's pixel
  const std::size_t line = static_cast<std::size_t>(w) * per_pixel;          // samples of one plane's row

  out.pixels = Image<T>(w, h, channels);
  if (has_alpha_sample) out.alpha = Image<T>(w, h, 1);
  out.color = layout == Layout::Cmyk ? TiffColor::Cmyk : layout == Layout::Lab ? TiffColor::Lab : TiffColor::Rgb;
  const bool white_is_zero = header_.photometric == PHOTOMETRIC_MINISWHITE;
  constexpr T top = std::numeric_limits<T>::max();

  // One decoded row of one plane (all samples of each pixel when chunky).
  auto take_row = [&](int y, int plane, const T* in) {
    T* row = out.pixels.row(y);
    T* alpha = out.alpha ? out.alpha->row(y) : nullptr;
    if (chunky) {
      for (int x = 0; x < w; ++x) {
        const T* px = in + static_cast<std::size_t>(x) * spp;
        if (layout == Layout::Gray) {
          const T g = white_is_zero ? static_cast<T>(top - px[0]) : px[0];
          row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = g;
        } else {
          std::memcpy(row + static_cast<std::size_t>(x) * stored, px, static_cast<std::size_t>(stored) * sizeof(T));
        }
        if (alpha) alpha[x] = px[base];
      }
    } else if (plane < stored) {
      for (int x = 0; x < w; ++x) {
        T v = in[x];
        if (layout == Layout::Gray) {
          if (white_is_zero) v = static_cast<T>(top - v);
          row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
        } else {
          row[static_cast<std::size_t>(x) * stored + plane] = v;
        }
      }
    } else if (alpha) {
      std::memcpy(alpha, in, static_cast<std::size_t>(w) * sizeof(T));
    }
  };

  if (!TIFFIsTiled(t)) {
    const tmsize_t size = TIFFScanlineSize(t);
    if (size <= 0 || static_cast<std::size_t>(size) < line * sizeof(T))
      throw s.failure("The TIFF image layout is not supported.");
    std::vector<T> buffer((static_cast<std::size_t>(size) + sizeof(T) - 1) / sizeof(T));
    // Planar files keep each sample in its own strips: read plane by plane,
    // so that no strip is decoded twice.
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, buffer.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
          throw s.failure("The TIFF image data could not be read.");
        take_row(y, plane, buffer.data());
      }
  } else {
    std::uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_h);
    const tmsize_t tile_size = TIFFTileSize(t);
    const std::uint64_t tile_samples = std::uint64_t{tile_w} * tile_h * per_pixel;
    if (tile_w == 0 || tile_h == 0 || tile_size <= 0 || tile_samples > (std::uint64_t{1} << 28) ||
        static_cast<std::uint64_t>(tile_size) < tile_samples * sizeof(T))
      throw s.failure("The TIFF image layout is not supported.");
    std::vector<T> tile((static_cast<std::size_t>(tile_size) + sizeof(T) - 1) / sizeof(T));
    // One row of tiles at a time, put together into full rows.
    const std::size_t band_rows = std::min<std::uint32_t>(tile_h, static_cast<std::uint32_t>(h));
    std::vector<T> band(band_rows * line);
    for (int plane = 0; plane < planes; ++plane)
      for (std::uint32_t top_row = 0; top_row < static_cast<std::uint32_t>(h); top_row += tile_h) {
        const std::uint32_t rows = std::min<std::uint32_t>(tile_h, static_cast<std::uint32_t>(h) - top_row);
        for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(w); left += tile_w) {
          if (TIFFReadTile(t, tile.data(), left, top_row, 0, static_cast<std::uint16_t>(plane)) < 0)
            throw s.failure("The TIFF image data could not be read.");
          const std::size_t columns = std::min<std::uint32_t>(tile_w, static_cast<std::uint32_t>(w) - left);
          for (std::uint32_t r = 0; r < rows; ++r)
            std::memcpy(band.data() + r * line + left * per_pixel, tile.data() + std::size_t{r} * tile_w * per_pixel,
                        columns * per_pixel * sizeof(T));
        }
        for (std::uint32_t r = 0; r < rows; ++r) take_row(static_cast<int>(top_row + r), plane, band.data() + r * line);
      }
  }
  if (associated && layout != Layout::Cmyk)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) unpremultiply(out.pixels.row(y) + x * 3, 3, out.alpha->at(y, x));
  if (layout == Layout::Lab) {
    const bool signed_ab = header_.photometric == PHOTOMETRIC_CIELAB;
    if (header_.icc.empty()) {
      render_lab_as_libtiff(out.pixels, signed_ab, t);
      out.color = TiffColor::Rgb;
    } else {
      to_lcms_lab(out.pixels, signed_ab);
    }
  }
  return true;
}

namespace {

// The samples of one packed row, `count` of `bits` each from the highest bit
// of each byte on, one value per byte of `out`.
void unpack(const std::uint8_t* in, int bits, std::size_t count, std::uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, in, count);
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    out[i] = static_cast<std::uint8_t>(in[bit / 8] >> (8 - bits - bit % 8) & mask);
  }
}

}  // namespace

// Reads the layouts that are expanded to 8-bit RGB from their stored samples:
// gray and RGB of 1, 2 or 4 bits per sample, and palettes of 1, 2, 4 or 8
// bits, with or without an alpha extra sample, in strips or tiles, chunky or
// planar. The stored colors of transparent pixels are kept. Samples are scaled
// to 8 bits exactly (v * 255 / (2^bits - 1)); palette entries are taken as
// libtiff's RGBA conversion takes them (16-bit entries by their high byte,
// unless every entry is below 256). Returns false, leaving `out` alone, for
// any other layout.
bool TiffReader::decode_expanded(TiffPixels& out) {
  State& s = *state_;
  TIFF* t = s.tiff;
  const int bits = header_.bits_per_sample;
  const int spp = header_.samples_per_pixel;
  const int photometric = header_.photometric;
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const int base = photometric == PHOTOMETRIC_RGB ? 3 : palette || gray ? 1 : 0;
  const bool bits_fit = bits == 1 || bits == 2 || bits == 4 || (palette && bits == 8);
  if (base == 0 || !bits_fit || header_.sample_format != SAMPLEFORMAT_UINT || spp < base ||
      compression == COMPRESSION_OJPEG)
    return false;

  // The palette as 8-bit entries.
  const std::size_t entries = std::size_t{1} << bits;
  std::vector<std::uint8_t> map;
  if (palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
      throw s.failure("The TIFF palette is missing.");
    bool sixteen = false;
    for (std::size_t i = 0; i < entries; ++i) sixteen = sixteen || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    map.resize(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint16_t rgb[3] = {red[i], green[i], blue[i]};
      for (int c = 0; c < 3; ++c) map[i * 3 + c] = static_cast<std::uint8_t>(sixteen ? rgb[c] >> 8 : rgb[c]);
    }
  }

  const bool has_alpha_sample =
      extra_count > 0 && spp > base && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  const bool associated = has_alpha_sample && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool chunky = planar == PLANARCONFIG_CONTIG;
  const int planes = chunky ? 1 : base + (has_alpha_sample ? 1 : 0);
  const int w = header_.width, h = header_.height;
  const std::size_t per_pixel = chunky ? static_cast<std::size_t>(spp) : 1;  // samples of one plane's pixel
  const std::size_t line = static_cast<std::size_t>(w) * per_pixel;          // samples of one plane's row
  // One packed row of `count` samples, in bytes.
  auto packed_bytes = [&](std::uint64_t count) { return (count * static_cast<std::uint64_t>(bits) + 7) / 8; };

  out.pixels = Image8(w, h, 3);
  if (has_alpha_sample) out.alpha = Image8(w, h, 1);
  out.color = TiffColor::Rgb;
  const unsigned top = (1u << bits) - 1;
  auto scale = [&](unsigned v) { return static_cast<std::uint8_t>(v * 255u / top); };

  // One row of one plane (all samples of each pixel when chunky), unpacked.
  auto take_row = [&](int y, int plane, const std::uint8_t* in) {
    std::uint8_t* row = out.pixels.row(y);
    std::uint8_t* alpha = out.alpha ? out.alpha->row(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* px = in + static_cast<std::size_t>(x) * per_pixel;
      std::uint8_t* rgb = row + static_cast<std::size_t>(x) * 3;
      for (std::size_t k = 0; k < per_pixel; ++k) {
        const int sample = chunky ? static_cast<int>(k) : plane;
        const unsigned v = px[k];
        if (sample < base) {
          if (palette) {
            std::memcpy(rgb, map.data() + std::size_t{v} * 3, 3);
          } else if (gray) {
            const std::uint8_t g =
                photometric == PHOTOMETRIC_MINISWHITE ? static_cast<std::uint8_t>(255 - scale(v)) : scale(v);
            rgb[0] = rgb[1] = rgb[2] = g;
          } else {
            rgb[sample] = scale(v);
          }
        } else if (sample == base && alpha) {
          alpha[x] = scale(v);
        }
      }
    }
  };

  std::vector<std::uint8_t> samples(line);
  if (!TIFFIsTiled(t)) {
    const tmsize_t size = TIFFScanlineSize(t);
    if (size <= 0 || static_cast<std::uint64_t>(size) < packed_bytes(line))
      throw s.failure("The TIFF image layout is not supported.");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, buffer.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
          throw s.failure("The TIFF image data could not be read.");
        unpack(buffer.data(), bits, line, samples.data());
        take_row(y, plane, samples.data());
      }
  } else {
    std::uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_h);
    const tmsize_t tile_size = TIFFTileSize(t);
    const std::uint64_t tile_line = std::uint64_t{tile_w} * per_pixel;  // samples of one tile row
    const std::uint64_t tile_row_bytes = packed_bytes(tile_line);
    if (tile_w == 0 || tile_h == 0 || tile_size <= 0 || tile_line * tile_h > (std::uint64_t{1} << 28) ||
        static_cast<std::uint64_t>(tile_size) < tile_row_bytes * tile_h)
      throw s.failure("The TIFF image layout is not supported.");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    std::vector<std::uint8_t> tile_samples(static_cast<std::size_t>(tile_line));
    // One row of tiles at a time, put together into full rows.
    const std::size_t band_rows = std::min<std::uint32_t>(tile_h, static_cast<std::uint32_t>(h));
    std::vector<std::uint8_t> band(band_rows * line);
    for (int plane = 0; plane < planes; ++plane)
      for (std::uint32_t top_row = 0; top_row < static_cast<std::uint32_t>(h); top_row += tile_h) {
        const std::uint32_t rows = std::min<std::uint32_t>(tile_h, static_cast<std::uint32_t>(h) - top_row);
        for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(w); left += tile_w) {
          if (TIFFReadTile(t, tile.data(), left, top_row, 0, static_cast<std::uint16_t>(plane)) < 0)
            throw s.failure("The TIFF image data could not be read.");
          const std::size_t columns = std::min<std::uint32_t>(tile_w, static_cast<std::uint32_t>(w) - left);
          for (std::uint32_t r = 0; r < rows; ++r) {
            unpack(tile.data() + r * tile_row_bytes, bits, tile_samples.size(), tile_samples.data());
            std::memcpy(band.data() + r * line + left * per_pixel, tile_samples.data(), columns * per_pixel);
          }
        }
        for (std::uint32_t r = 0; r < rows; ++r) take_row(static_cast<int>(top_row + r), plane, band.data() + r * line);
      }
  }
  if (associated)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) unpremultiply(out.pixels.row(y) + x * 3, 3, out.alpha->at(y, x));
  return true;
}

namespace {

// Checks, before any pixel is allocated, that the file can hold what its
// first page declares.
void check_room(const TiffHeader& header, TIFF* t, std::size_t file_size) {
  check_declared_size(header.width, header.height);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // A file far shorter than its samples could be compressed into cannot hold
  // the declared image (no scheme here packs better than about 4096 to 1).
  const std::uint64_t raw_bytes =
      static_cast<std::uint64_t>(header.width) * header.height * header.samples_per_pixel * header.bits_per_sample / 8;
  const std::uint64_t needed = compression == COMPRESSION_NONE ? raw_bytes : raw_bytes / 4096;
  if (file_size < needed) throw_inconsistent_size(header.width, header.height);
}

}  // namespace

TiffPixels TiffReader::decode() {
  check_room(header_, state_->tiff, state_->file.data.size());
  TiffPixels out;
  if (decode_samples(out) || decode_expanded(out)) return out;
  return decode_rgba();
}

TiffPixels16 TiffReader::decode16() {
  check_room(header_, state_->tiff, state_->file.data.size());
  TiffPixels16 out;
  if (decode_samples(out)) return out;
  const TiffPixels narrow = decode_rgba();
  auto widen = [](const Image8& image) {
    Image16 wide(image.width, image.height, image.channels);
    for (std::size_t i = 0; i < image.data.size(); ++i) wide.data[i] = static_cast<std::uint16_t>(image.data[i] * 257);
    return wide;
  };
  out.pixels = widen(narrow.pixels);
  if (narrow.alpha) out.alpha = widen(*narrow.alpha);
  return out;
}

TiffPixels TiffReader::decode_rgba() {
  State& s = *state_;
  TIFF* t = s.tiff;
  const int w = header_.width, h = header_.height;
  char message[1024] = {0};
  if (!TIFFRGBAImageOK(t, message)) {
    std::string text = message[0] ? message : "This TIFF image layout is not supported";
    if (text.back() != '.') text += '.';
    throw std::runtime_error(text);
  }
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, t, 0, message)) {
    std::string text = message[0] ? message : "This TIFF image layout is not supported";
    if (text.back() != '.') text += '.';
    throw std::runtime_error(text);
  }
  // Keep the stored row and column order: the Orientation tag is applied later,
  // by the same code as for the other formats.
  image.req_orientation = image.orientation;
  std::vector<std::uint32_t> raster;
  try {
    raster.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  } catch (...) {
    TIFFRGBAImageEnd(&image);
    throw;
  }
  const int ok = TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  const bool with_alpha = image.alpha != 0;
  // libtiff's RGBA raster is premultiplied for either kind of alpha.
  const bool premultiplied = with_alpha;
  TIFFRGBAImageEnd(&image);
  if (!ok) throw s.failure("The TIFF image data could not be read.");
  TiffPixels out;
  out.pixels = Image8(w, h, 3);
  if (with_alpha) out.alpha = Image8(w, h, 1);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    std::uint8_t* rgb = out.pixels.data.data() + i * 3;
    rgb[0] = static_cast<std::uint8_t>(TIFFGetR(p));
    rgb[1] = static_cast<std::uint8_t>(TIFFGetG(p));
    rgb[2] = static_cast<std::uint8_t>(TIFFGetB(p));
    if (with_alpha) {
      const auto a = static_cast<std::uint8_t>(TIFFGetA(p));
      out.alpha->data[i] = a;
      if (premultiplied) unpremultiply(rgb, 3, a);
    }
  }
  return out;
}

namespace {

// The open file seen through libtiff's client procedures: read only, never mapped.
struct FileView {
  SourceFile* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

tmsize_t view_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* v = static_cast<FileView*>(handle);
  if (size < 0) return -1;
  try {
    const std::size_t n =
        v->file->read_at(v->offset, std::span(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)));
    v->offset += n;
    return static_cast<tmsize_t>(n);
  } catch (const std::exception&) {
    return -1;
  }
}

toff_t view_seek(thandle_t handle, toff_t offset, int whence) {
  auto* v = static_cast<FileView*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = v->offset;
  if (whence == SEEK_END) base = v->size;
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
  v->offset = base + offset;
  return v->offset;
}

toff_t view_size(thandle_t handle) { return static_cast<FileView*>(handle)->size; }

int view_map(thandle_t, void**, toff_t*) { return 0; }

int first_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* text = static_cast<std::string*>(user);
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  if (text->empty()) *text = message;
  return 1;
}

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::optional<std::pair<long long, long long>> tiff_declared_size(SourceFile& file) {
  FileView view{&file, file.size(), 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  std::string error;
  TIFFOpenOptionsSetErrorHandlerExtR(options, first_error, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 30);
  // "m": no mapping, so that libtiff reads no more than the directory.
  TIFF* tiff = TIFFClientOpenExt("photo", "rm", &view, view_read, write_proc, view_seek, close_proc, view_size,
                                 view_map, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  // The first directory is what the decoder reads too: where it cannot be
  // read, the whole file would fail the same way.
  if (!tiff) {
    if (error.empty()) error = "The TIFF file could not be read";
    while (!error.empty() && (error.back() == '.' || error.back() == ' ')) error.pop_back();
    throw std::runtime_error(std::string(DAMAGED) + " (libtiff: " + error + ").");
  }
  std::uint32_t width = 0, height = 0;
  const bool known = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFClose(tiff);
  if (!known) return std::nullopt;
  return std::pair<long long, long long>(width, height);
}

}  // namespace fathomly
