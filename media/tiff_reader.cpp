#include "media/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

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

}  // namespace

bool TiffHeader::single_channel_beyond_8_bits() const {
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE || photometric < 0;
  return gray && samples_per_pixel == 1 && (bits_per_sample > 8 || sample_format == SAMPLEFORMAT_IEEEFP);
}

struct TiffReader::State {
  MemoryFile file;
  TIFF* tiff = nullptr;
  ~State() {
    if (tiff) TIFFClose(tiff);
  }
  std::runtime_error failure(const char* fallback) const {
    std::string text = file.error.empty() ? fallback : file.error;
    if (!text.empty() && text.back() != '.') text += '.';
    return std::runtime_error(text);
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

enum class Layout { Gray, Rgb, Cmyk };

void unpremultiply(std::uint8_t* rgb, std::uint8_t a) {
  if (a == 0 || a == 255) return;
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(std::min(255, (rgb[c] * 255 + a / 2) / a));
}

}  // namespace

TiffPixels TiffReader::decode() {
  State& s = *state_;
  TIFF* t = s.tiff;
  check_declared_size(header_.width, header_.height);
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, ink_set = INKSET_CMYK;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &ink_set);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

  // A file far shorter than its samples could be compressed into cannot hold
  // the declared image (no scheme here packs better than about 4096 to 1).
  const std::uint64_t raw_bytes = static_cast<std::uint64_t>(header_.width) * header_.height *
                                  header_.samples_per_pixel * header_.bits_per_sample / 8;
  const std::uint64_t needed = compression == COMPRESSION_NONE ? raw_bytes : raw_bytes / 4096;
  if (s.file.data.size() < needed) throw_inconsistent_size(header_.width, header_.height);

  // Samples this decoder reads itself: 8-bit unsigned gray, RGB and CMYK, in
  // strips, chunky or planar, not JPEG-coded YCbCr.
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
    default:
      break;
  }
  const bool direct = base > 0 && header_.bits_per_sample == 8 && header_.sample_format == SAMPLEFORMAT_UINT &&
                      header_.samples_per_pixel >= base && !TIFFIsTiled(t) && compression != COMPRESSION_OJPEG;
  const int spp = header_.samples_per_pixel;
  const bool has_alpha_sample = extra_count > 0 && spp > base && base > 0 &&
                                (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  const bool associated = has_alpha_sample && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  TiffPixels out;
  const int w = header_.width, h = header_.height;
  if (direct) {
    out.pixels = Image8(w, h, layout == Layout::Cmyk ? 4 : 3);
    if (has_alpha_sample) out.alpha = Image8(w, h, 1);
    const tmsize_t line = TIFFScanlineSize(t);
    const std::size_t expected =
        planar == PLANARCONFIG_CONTIG ? static_cast<std::size_t>(w) * spp : static_cast<std::size_t>(w);
    if (line <= 0 || static_cast<std::size_t>(line) < expected)
      throw s.failure("The TIFF image layout is not supported.");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(line));
    const bool white_is_zero = header_.photometric == PHOTOMETRIC_MINISWHITE;
    const int stored = layout == Layout::Cmyk ? 4 : layout == Layout::Rgb ? 3 : 1;
    const int planes = planar == PLANARCONFIG_CONTIG ? 1 : stored + (has_alpha_sample ? 1 : 0);
    // Planar files keep each sample in its own strips: read plane by plane,
    // so that no strip is decoded twice.
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, buffer.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
          throw s.failure("The TIFF image data could not be read.");
        const std::uint8_t* in = buffer.data();
        std::uint8_t* row = out.pixels.row(y);
        std::uint8_t* alpha = out.alpha ? out.alpha->row(y) : nullptr;
        if (planar == PLANARCONFIG_CONTIG) {
          for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = in + static_cast<std::size_t>(x) * spp;
            if (layout == Layout::Gray) {
              const std::uint8_t g = white_is_zero ? static_cast<std::uint8_t>(255 - px[0]) : px[0];
              row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = g;
            } else {
              std::memcpy(row + static_cast<std::size_t>(x) * stored, px, static_cast<std::size_t>(stored));
            }
            if (alpha) alpha[x] = px[base];
          }
        } else if (plane < stored) {
          for (int x = 0; x < w; ++x) {
            std::uint8_t v = in[x];
            if (layout == Layout::Gray) {
              if (white_is_zero) v = static_cast<std::uint8_t>(255 - v);
              row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
            } else {
              row[static_cast<std::size_t>(x) * stored + plane] = v;
            }
          }
        } else if (alpha) {
          std::memcpy(alpha, in, static_cast<std::size_t>(w));
        }
      }
    }
    if (associated && layout != Layout::Cmyk)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) unpremultiply(out.pixels.row(y) + x * 3, out.alpha->at(y, x));
    return out;
  }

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
      if (premultiplied) unpremultiply(rgb, a);
    }
  }
  return out;
}

}  // namespace fathomly
