#include "media/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "media/errors.h"
#include "media/image_limits.h"

namespace fathomly {

namespace {

struct Source {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
};

struct Context {
  Source source;
  std::string error;
  std::uint32_t frames = 1;
  std::vector<std::uint8_t> iccp;  // the first iCCP chunk's data as stored (name, method, compressed profile)
  bool has_iccp = false;
};

void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<Context*>(png_get_error_ptr(png));
  if (context && message) context->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* context = static_cast<Context*>(png_get_io_ptr(png));
  Source& s = context->source;
  if (length > s.file.size() - s.offset) png_error(png, "The PNG file ends before its image data is complete");
  std::memcpy(out, s.file.data() + s.offset, length);
  s.offset += length;
}

// APNG's animation control chunk, unknown to libpng: its frame count. And the
// iCCP chunk, taken raw: libpng drops a profile whose colour space does not fit
// the image (an RGB profile on a grey image, a CMYK or Lab profile) with only a
// warning, and the photo would then load without its conversion. Taken raw, such
// a profile meets the colour engine, which refuses it as it does in JPEG and TIFF.
int read_chunk(png_structp png, png_unknown_chunkp chunk) {
  auto* context = static_cast<Context*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, "iCCP", 4) == 0) {
    if (!context->has_iccp) context->iccp.assign(chunk->data, chunk->data + chunk->size);
    context->has_iccp = true;
    return 1;
  }
  if (std::memcmp(chunk->name, "acTL", 4) == 0 && chunk->size >= 4) {
    const png_byte* d = chunk->data;
    context->frames = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
    return 1;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A profile stored as text ("Raw profile type exif", "APP1", "xmp", "iptc"...): a line
// with the profile name, a line with the decimal length, then hexadecimal digits.
std::vector<std::uint8_t> exif_from_text(const png_textp text) {
  std::vector<std::uint8_t> out;
  const char* p = text->text;
  const char* end = p + (text->itxt_length ? text->itxt_length : text->text_length);
  int newlines = 0;
  std::size_t declared = 0;
  while (p < end && newlines < 2) {
    if (*p == '\n') ++newlines;
    ++p;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  while (p < end && *p >= '0' && *p <= '9') {
    declared = declared * 10 + static_cast<std::size_t>(*p - '0');
    if (declared > static_cast<std::size_t>(end - p)) return {};
    ++p;
  }
  out.reserve(declared);
  int high = -1;
  for (; p < end && out.size() < declared; ++p) {
    const int v = hex_value(*p);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (out.size() != declared) return {};
  return out;
}

void collect_exif(png_structp png, png_infop info, std::vector<std::uint8_t>& exif) {
  if (!exif.empty() || !info) return;
  png_uint_32 length = 0;
  png_bytep data = nullptr;
  if (png_get_eXIf_1(png, info, &length, &data) && data && length > 0) {
    exif.assign(data, data + length);
    return;
  }
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const char* key = texts[i].key;
    if (key && (std::strcmp(key, "Raw profile type exif") == 0 || std::strcmp(key, "Raw profile type APP1") == 0)) {
      exif = exif_from_text(&texts[i]);
      if (!exif.empty()) return;
    }
  }
}

TextChunk::Kind kind_of(int compression) {
  switch (compression) {
    case PNG_TEXT_COMPRESSION_zTXt:
      return TextChunk::Kind::Compressed;
    case PNG_ITXT_COMPRESSION_NONE:
      return TextChunk::Kind::International;
    case PNG_ITXT_COMPRESSION_zTXt:
      return TextChunk::Kind::InternationalZ;
    default:
      return TextChunk::Kind::Text;
  }
}

// Text chunks: metadata carriers into `metadata.xmp` and `metadata.iptc`
// (raw EXIF profiles are read by collect_exif, ICC profiles are replaced),
// every other chunk into `metadata.text`.
void collect_text(png_structp png, png_infop info, SourceMetadata& metadata) {
  if (!info) return;
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    if (!t.key) continue;
    const std::string key = t.key;
    const std::size_t length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
    const std::string text = t.text ? std::string(t.text, length) : std::string();
    if (!is_metadata_carrier(key)) {
      TextChunk chunk;
      chunk.kind = kind_of(t.compression);
      chunk.keyword = key;
      chunk.text = text;
      if (t.lang) chunk.language = t.lang;
      if (t.lang_key) chunk.translated_keyword = t.lang_key;
      metadata.text.push_back(std::move(chunk));
    } else if (key == "XML:com.adobe.xmp") {
      if (metadata.xmp.empty()) metadata.xmp.assign(text.begin(), text.end());
    } else if (key == "Raw profile type xmp") {
      if (metadata.xmp.empty()) metadata.xmp = exif_from_text(&texts[i]);
    } else if (key == "Raw profile type iptc" || key == "Raw profile type 8bim") {
      if (metadata.iptc.empty()) metadata.iptc = exif_from_text(&texts[i]);
    }
  }
}

}  // namespace

struct PngReader::State {
  Context context;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end_info = nullptr;
  ~State() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
  }
};

namespace {

bool read_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>("acTL\0iCCP"), 2);
  png_read_info(png, info);
  return true;
}

bool setup_transforms(png_structp png, png_infop info, bool sixteen, int& channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);  // palette to RGB, low-bit gray to 8 bits, tRNS to an alpha channel
  // PNG stores 16-bit samples big-endian; the image holds them as numbers.
  if (sixteen && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  channels = png_get_channels(png, info);
  return true;
}

// Reads the image rows into `pixels` (rows of `stride` bytes), or row by row
// through `row` when `split` is given, for non-interlaced images.
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool read_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool read_end(png_structp png, png_infop end_info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, end_info);
  return true;
}

template <class T>
void split_row(const T* in, int width, int channels, T* rgb, T* alpha) {
  if (channels == 3) {
    std::memcpy(rgb, in, static_cast<std::size_t>(width) * 3 * sizeof(T));
    return;
  }
  for (int x = 0; x < width; ++x, in += 4, rgb += 3) {
    rgb[0] = in[0];
    rgb[1] = in[1];
    rgb[2] = in[2];
    alpha[x] = in[3];
  }
}

// The profile of an iCCP chunk: a name of 1 to 79 bytes, a zero byte, the
// compression method (0, deflate) and the zlib stream. A chunk that cannot be
// read so fails as a profile that cannot be interpreted.
std::vector<std::uint8_t> inflate_profile(const std::vector<std::uint8_t>& chunk) {
  auto damaged = []() {
    return ValueError("Cannot interpret this photo's color profile: the embedded profile is damaged.");
  };
  const auto end_of_name = std::find(chunk.begin(), chunk.end(), std::uint8_t{0});
  const auto name_length = end_of_name - chunk.begin();
  if (end_of_name == chunk.end() || name_length < 1 || name_length > 79) throw damaged();
  const std::size_t start = static_cast<std::size_t>(name_length) + 2;
  if (start > chunk.size() || chunk[start - 1] != 0) throw damaged();

  // ICC profiles are kilobytes to a few megabytes; anything past this is not a profile.
  constexpr std::size_t kMaxProfile = 64u << 20;
  std::vector<std::uint8_t> profile;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("Could not start zlib decompression.");
  z.next_in = const_cast<Bytef*>(chunk.data() + start);
  z.avail_in = static_cast<uInt>(chunk.size() - start);
  int status = Z_OK;
  std::uint8_t buffer[16384];
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - z.avail_out;
    if (profile.size() + produced > kMaxProfile)
      status = Z_MEM_ERROR;
    else
      profile.insert(profile.end(), buffer, buffer + produced);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends before its end marker
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || profile.empty()) throw damaged();
  return profile;
}

// Whether a chunk before the image data declares more bytes than the file
// has left. libpng allocates a chunk's declared length before it reads the
// data, even when that length is over its own limit, and only then finds the
// file too short: a few hundred bytes could make it reserve gigabytes. Such a
// file fails either way, with the same text, so it fails before the allocation.
bool chunk_runs_past_end(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
  std::uint64_t offset = 8;
  while (file.size() - offset >= 8) {
    const std::uint8_t* at = file.data() + offset;
    const std::uint32_t length =
        std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
    // Lengths libpng refuses outright, the image data it reads as a stream,
    // and whatever follows the end, are libpng's own to judge.
    if (length > 0x7FFFFFFFu || std::memcmp(at + 4, "IDAT", 4) == 0 || std::memcmp(at + 4, "IEND", 4) == 0)
      return false;
    const std::uint64_t chunk = 12 + std::uint64_t{length};  // length, type, data, CRC
    if (chunk > file.size() - offset) return true;
    offset += chunk;
  }
  return false;
}

}  // namespace

PngReader::PngReader(std::span<const std::uint8_t> file) : state_(new State) {
  State& s = *state_;
  s.context.source.file = file;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.context, on_error, on_warning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (s.png) s.end_info = png_create_info_struct(s.png);
  if (!s.png || !s.info || !s.end_info) throw std::runtime_error("The PNG decoder could not be started.");
  png_set_read_fn(s.png, &s.context, read_bytes);
  png_set_read_user_chunk_fn(s.png, &s.context, read_chunk);
  auto fail = [&]() {
    std::string text = s.context.error.empty() ? "The PNG data could not be decoded" : s.context.error;
    if (text.back() != '.') text += '.';
    throw std::runtime_error(text);
  };
  if (chunk_runs_past_end(file)) {
    s.context.error = "The PNG file ends before its image data is complete";
    fail();
  }
  if (!read_info(s.png, s.info)) fail();

  header_.width = static_cast<int>(png_get_image_width(s.png, s.info));
  header_.height = static_cast<int>(png_get_image_height(s.png, s.info));
  header_.bit_depth = png_get_bit_depth(s.png, s.info);
  header_.color_type = png_get_color_type(s.png, s.info);
  header_.transparency_key = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  header_.frames = s.context.frames;
  if (s.context.has_iccp) header_.icc = inflate_profile(s.context.iccp);
}

PngReader::~PngReader() = default;

template <class T>
PngPixelsOf<T> PngReader::decode_as() {
  constexpr int depth = sizeof(T) * 8;
  State& s = *state_;
  auto failure = [&]() {
    std::string text = s.context.error.empty() ? "The PNG data could not be decoded" : s.context.error;
    if (text.back() != '.') text += '.';
    return std::runtime_error(text);
  };
  // Samples of 16 bits are read as such, all others as 8-bit samples.
  if ((header_.bit_depth > 8) != (depth == 16))
    throw std::invalid_argument("This PNG's samples cannot be decoded at the width asked for.");
  check_declared_size(header_.width, header_.height);
  // Deflate cannot compress better than about 1032 to 1, so a file far
  // shorter than its raw rows cannot hold the declared image.
  const int samples = header_.color_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                      : header_.color_type == PNG_COLOR_TYPE_RGB        ? 3
                      : header_.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
  const std::uint64_t raw_bytes =
      static_cast<std::uint64_t>(header_.height) *
      (1 + (static_cast<std::uint64_t>(header_.width) * samples * header_.bit_depth + 7) / 8);
  if (s.context.source.file.size() < raw_bytes / 1100) throw_inconsistent_size(header_.width, header_.height);

  int channels = 0;
  if (!setup_transforms(s.png, s.info, depth == 16, channels)) throw failure();
  if (channels != 3 && channels != 4) throw std::runtime_error("The PNG decoder produced an unexpected pixel layout.");
  PngPixelsOf<T> out;
  out.rgb = Image<T>(header_.width, header_.height, 3);
  if (channels == 4) out.alpha = Image<T>(header_.width, header_.height, 1);
  T* alpha = out.alpha ? out.alpha->data.data() : nullptr;
  auto bytes = [](T* row) { return reinterpret_cast<png_bytep>(row); };

  if (png_get_interlace_type(s.png, s.info) == PNG_INTERLACE_NONE || channels == 3) {
    if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) {
      std::vector<png_bytep> rows(static_cast<std::size_t>(header_.height));
      for (int y = 0; y < header_.height; ++y) rows[y] = bytes(out.rgb.row(y));
      if (!read_rows(s.png, rows.data())) throw failure();
    } else {
      std::vector<T> row(static_cast<std::size_t>(header_.width) * channels);
      for (int y = 0; y < header_.height; ++y) {
        if (!read_row(s.png, bytes(channels == 3 ? out.rgb.row(y) : row.data()))) throw failure();
        if (channels == 4)
          split_row(row.data(), header_.width, 4, out.rgb.row(y), alpha + static_cast<std::size_t>(y) * header_.width);
      }
    }
  } else {
    // Interlaced passes revisit every row: decode into one RGBA image, then split.
    Image<T> rgba(header_.width, header_.height, 4);
    std::vector<png_bytep> rows(static_cast<std::size_t>(header_.height));
    for (int y = 0; y < header_.height; ++y) rows[y] = bytes(rgba.row(y));
    if (!read_rows(s.png, rows.data())) throw failure();
    for (int y = 0; y < header_.height; ++y)
      split_row(rgba.row(y), header_.width, 4, out.rgb.row(y), alpha + static_cast<std::size_t>(y) * header_.width);
  }
  if (!read_end(s.png, s.end_info)) throw failure();
  collect_exif(s.png, s.info, out.exif);
  collect_exif(s.png, s.end_info, out.exif);
  collect_text(s.png, s.info, out.metadata);
  collect_text(s.png, s.end_info, out.metadata);
  return out;
}

PngPixels PngReader::decode() { return decode_as<std::uint8_t>(); }

PngPixels16 PngReader::decode16() { return decode_as<std::uint16_t>(); }

}  // namespace fathomly
