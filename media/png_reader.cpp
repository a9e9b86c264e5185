#include "media/png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "media/image_limits.h"

namespace fathomly {

namespace {

struct Source {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
};

// A text chunk (tEXt, zTXt, iTXt) as stored: libpng would inflate every
// compressed one as it reads it, each up to its own limit of megabytes, so they
// are taken raw and inflated afterwards, only when wanted and within the
// photo's metadata budget.
struct RawText {
  char type[4];
  std::vector<std::uint8_t> data;
  bool after_image = false;  // stored after the image data
};

struct Context {
  Source source;
  std::string error;
  std::uint32_t frames = 1;
  std::vector<std::uint8_t> iccp;  // the first iCCP chunk's data as stored (name, method, compressed profile)
  bool has_iccp = false;
  std::vector<RawText> texts;
  bool after_image = false;
  MetadataBudget budget;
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
  if (std::memcmp(chunk->name, "tEXt", 4) == 0 || std::memcmp(chunk->name, "zTXt", 4) == 0 ||
      std::memcmp(chunk->name, "iTXt", 4) == 0) {
    RawText text;
    std::memcpy(text.type, chunk->name, 4);
    text.data.assign(chunk->data, chunk->data + chunk->size);
    text.after_image = context->after_image;
    context->texts.push_back(std::move(text));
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
std::vector<std::uint8_t> exif_from_text(std::string_view text) {
  std::vector<std::uint8_t> out;
  const char* p = text.data();
  const char* end = p + text.size();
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

// The eXIf chunk libpng read into `info`, when there is one and it fits the budget.
void collect_exif_chunk(png_structp png, png_infop info, MetadataBudget& budget, std::vector<std::uint8_t>& exif) {
  if (!exif.empty() || !info) return;
  png_uint_32 length = 0;
  png_bytep data = nullptr;
  if (png_get_eXIf_1(png, info, &length, &data) && data && length > 0 && budget.take(length))
    exif.assign(data, data + length);
}

bool is_exif_profile(const std::string& key) {
  return key == "Raw profile type exif" || key == "Raw profile type APP1";
}

enum class Inflated { whole, damaged, too_large };

// Inflates a zlib stream into `out`, giving up once it would pass `limit` bytes.
Inflated inflate_at_most(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  bool too_large = false;
  std::uint8_t buffer[16384];
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - z.avail_out;
    if (out.size() + produced > limit) {
      too_large = true;
      break;
    }
    out.insert(out.end(), buffer, buffer + produced);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends before its end marker
  }
  inflateEnd(&z);
  if (too_large) return Inflated::too_large;
  return status == Z_STREAM_END ? Inflated::whole : Inflated::damaged;
}

// The parts of a text chunk; the text itself still as stored.
struct TextParts {
  TextChunk::Kind kind = TextChunk::Kind::Text;
  std::string keyword, language, translated_keyword;
  std::span<const std::uint8_t> stored;
  bool compressed = false;
};

// A text chunk's parts, or nothing for one that is malformed (which libpng too
// would have skipped).
std::optional<TextParts> parts_of(const RawText& chunk) {
  const std::span<const std::uint8_t> data(chunk.data);
  // A zero-ended field from `at`, moving `at` past its zero.
  auto field = [&](std::size_t& at) -> std::optional<std::string> {
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at);
    const auto zero = std::find(begin, data.end(), std::uint8_t{0});
    if (zero == data.end()) return std::nullopt;
    std::string text(begin, zero);
    at = static_cast<std::size_t>(zero - data.begin()) + 1;
    return text;
  };
  TextParts parts;
  std::size_t at = 0;
  const auto keyword = field(at);
  if (!keyword || keyword->empty() || keyword->size() > 79) return std::nullopt;
  parts.keyword = *keyword;
  if (std::memcmp(chunk.type, "tEXt", 4) == 0) {
    parts.kind = TextChunk::Kind::Text;
  } else if (std::memcmp(chunk.type, "zTXt", 4) == 0) {
    if (at >= data.size() || data[at] != 0) return std::nullopt;  // compression method 0, deflate
    ++at;
    parts.kind = TextChunk::Kind::Compressed;
    parts.compressed = true;
  } else {
    if (at + 2 > data.size() || data[at] > 1 || data[at + 1] != 0) return std::nullopt;
    parts.compressed = data[at] == 1;
    parts.kind = parts.compressed ? TextChunk::Kind::InternationalZ : TextChunk::Kind::International;
    at += 2;
    const auto language = field(at);
    if (!language) return std::nullopt;
    const auto translated = field(at);
    if (!translated) return std::nullopt;
    parts.language = *language;
    parts.translated_keyword = *translated;
  }
  parts.stored = data.subspan(at);
  return parts;
}

// The text chunks stored before (or after) the image data: metadata carriers
// into `exif`, `metadata.xmp` and `metadata.iptc` (ICC profiles are replaced),
// every other chunk into `metadata.text`. Only an EXIF carrier is read unless
// `all`; what does not fit the budget, or cannot be inflated, is left out.
void collect_texts(Context& context, bool after_image, bool all, std::vector<std::uint8_t>& exif,
                   SourceMetadata& metadata) {
  std::vector<std::uint8_t> inflated;
  for (const RawText& chunk : context.texts) {
    if (chunk.after_image != after_image) continue;
    const std::optional<TextParts> parts = parts_of(chunk);
    if (!parts) continue;
    const std::string& key = parts->keyword;
    const bool exif_profile = is_exif_profile(key);
    if (exif_profile ? !exif.empty() : !all) continue;
    const bool carrier = is_metadata_carrier(key);
    if (carrier && !exif_profile) {
      const bool xmp = key == "XML:com.adobe.xmp" || key == "Raw profile type xmp";
      const bool iptc = key == "Raw profile type iptc" || key == "Raw profile type 8bim";
      if ((xmp && !metadata.xmp.empty()) || (iptc && !metadata.iptc.empty()) || (!xmp && !iptc)) continue;
    }
    std::string text;
    if (parts->compressed) {
      if (inflate_at_most(parts->stored, context.budget.left(), inflated) != Inflated::whole) continue;
      text.assign(inflated.begin(), inflated.end());
    } else {
      text.assign(parts->stored.begin(), parts->stored.end());
    }
    if (!context.budget.take(text.size())) continue;
    if (exif_profile) {
      exif = exif_from_text(text);
    } else if (!carrier) {
      TextChunk out;
      out.kind = parts->kind;
      out.keyword = key;
      out.text = std::move(text);
      out.language = parts->language;
      out.translated_keyword = parts->translated_keyword;
      metadata.text.push_back(std::move(out));
    } else if (key == "XML:com.adobe.xmp") {
      metadata.xmp.assign(text.begin(), text.end());
    } else if (key == "Raw profile type xmp") {
      metadata.xmp = exif_from_text(text);
    } else {
      metadata.iptc = exif_from_text(text);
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
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                              reinterpret_cast<png_const_bytep>("acTL\0iCCP\0tEXt\0zTXt\0iTXt"), 5);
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
// compression method (0, deflate) and the zlib stream, inflated within the
// photo's metadata budget. A chunk that cannot be read so fails as a profile
// that cannot be interpreted.
std::vector<std::uint8_t> inflate_profile(const std::vector<std::uint8_t>& chunk, MetadataBudget& budget) {
  auto damaged = []() {
    return ValueError("Cannot interpret this photo's color profile: the embedded profile is damaged.");
  };
  const auto end_of_name = std::find(chunk.begin(), chunk.end(), std::uint8_t{0});
  const auto name_length = end_of_name - chunk.begin();
  if (end_of_name == chunk.end() || name_length < 1 || name_length > 79) throw damaged();
  const std::size_t start = static_cast<std::size_t>(name_length) + 2;
  if (start > chunk.size() || chunk[start - 1] != 0) throw damaged();

  std::vector<std::uint8_t> profile;
  const Inflated result = inflate_at_most(std::span<const std::uint8_t>(chunk).subspan(start), budget.left(), profile);
  if (result == Inflated::too_large)
    throw ValueError("Cannot interpret this photo's color profile: the embedded profile is larger than " +
                     std::to_string(METADATA_LIMIT >> 20) + " MB.");
  if (result != Inflated::whole || profile.empty()) throw damaged();
  budget.take(profile.size());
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
  if (s.context.has_iccp) header_.icc = inflate_profile(s.context.iccp, s.context.budget);
}

PngReader::~PngReader() = default;

template <class T>
PngPixelsOf<T> PngReader::decode_as(bool all_metadata) {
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
  s.context.after_image = true;
  if (!read_end(s.png, s.end_info)) throw failure();
  // In the order the chunks were stored, the EXIF block first found wins.
  collect_exif_chunk(s.png, s.info, s.context.budget, out.exif);
  collect_texts(s.context, false, all_metadata, out.exif, out.metadata);
  collect_exif_chunk(s.png, s.end_info, s.context.budget, out.exif);
  collect_texts(s.context, true, all_metadata, out.exif, out.metadata);
  return out;
}

PngPixels PngReader::decode(bool all_metadata) { return decode_as<std::uint8_t>(all_metadata); }

PngPixels16 PngReader::decode16(bool all_metadata) { return decode_as<std::uint16_t>(all_metadata); }

}  // namespace fathomly
