#include "media/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "media/new_file.h"

namespace fathomly {
namespace {

constexpr std::uint8_t EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};

struct ErrorState {
  char message[256];
  int system_error = 0;  // errno when the library gave up: the cause of a failed write
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  state->system_error = errno;
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (for example about an unusual profile) do not stop the write.
void on_warning(png_structp, png_const_charp) {}

// A keyword as PNG allows it: 1 to 79 printable Latin-1 characters, no
// leading, trailing or consecutive spaces. libpng would silently alter others.
bool allowed_keyword(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 32 || (c > 126 && c < 161)) return false;
    if (c == ' ' && key[i + 1] == ' ') return false;
  }
  return true;
}

// A profile as text: a line feed, the profile's name, its length in eight
// columns, then its bytes in hexadecimal, 36 to a line.
std::string raw_profile(const char* name, std::span<const std::uint8_t> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  char length[16];
  std::snprintf(length, sizeof length, "%8zu", data.size());
  std::string out = std::string("\n") + name + "\n" + length;
  out.reserve(out.size() + data.size() * 2 + data.size() / 36 + 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 36 == 0) out += '\n';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  out += '\n';
  return out;
}

// The text chunks to write, owning their strings; `chunks` points into them.
struct TextChunks {
  std::vector<TextChunk> owned;
  std::vector<png_text> chunks;

  explicit TextChunks(const ExtraMetadata& extra) {
    if (!extra.xmp.empty())
      owned.push_back({TextChunk::Kind::International, "XML:com.adobe.xmp", std::string(extra.xmp), {}, {}});
    if (!extra.iptc.empty())
      owned.push_back({TextChunk::Kind::Compressed,
                       "Raw profile type iptc",
                       raw_profile("iptc", photoshop_iptc_resource(extra.iptc)),
                       {},
                       {}});
    for (const auto& chunk : extra.text)
      if (allowed_keyword(chunk.keyword) && !is_metadata_carrier(chunk.keyword)) owned.push_back(chunk);
    for (auto& chunk : owned) {
      png_text t{};
      switch (chunk.kind) {
        case TextChunk::Kind::Text:
          t.compression = PNG_TEXT_COMPRESSION_NONE;
          break;
        case TextChunk::Kind::Compressed:
          t.compression = PNG_TEXT_COMPRESSION_zTXt;
          break;
        case TextChunk::Kind::International:
          t.compression = PNG_ITXT_COMPRESSION_NONE;
          break;
        case TextChunk::Kind::InternationalZ:
          t.compression = PNG_ITXT_COMPRESSION_zTXt;
          break;
      }
      t.key = chunk.keyword.data();
      t.text = chunk.text.data();
      t.text_length = chunk.text.size();
      if (t.compression >= PNG_ITXT_COMPRESSION_NONE) {
        t.itxt_length = chunk.text.size();
        t.lang = chunk.language.data();
        t.lang_key = chunk.translated_keyword.data();
      }
      chunks.push_back(t);
    }
  }
};

// Runs the encoder. libpng reports failures by longjmp, so nothing between the
// setjmp and the library calls may need a destructor; returns false with
// `state.message` set when the library failed.
// `alpha`, when given, is interleaved into `image` (RGB) row by row through `row`,
// a buffer of one RGBA row.
template <class T>
bool encode(std::FILE* file, const Image<T>& image, const Image<T>* alpha, T* row, std::span<const std::uint8_t> exif,
            std::span<const std::uint8_t> icc_profile, int level, std::vector<png_text>& texts, ErrorState& state) {
  state.message[0] = '\0';
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) {
    std::snprintf(state.message, sizeof state.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(state.message, sizeof state.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, level < 0 ? Z_DEFAULT_COMPRESSION : level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               static_cast<int>(sizeof(T) * 8),
               image.channels == 4 || alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc_profile.empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                 static_cast<png_uint_32>(icc_profile.size()));
  }
  if (!exif.empty()) {
    // libpng copies the block; the const_cast only satisfies its older prototype.
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian.
  if (sizeof(T) == 2 && std::endian::native == std::endian::little) png_set_swap(png);
  for (int y = 0; y < image.height; ++y) {
    if (!alpha) {
      png_write_row(png, reinterpret_cast<png_const_bytep>(image.row(y)));
      continue;
    }
    const T* rgb = image.row(y);
    const T* a = alpha->row(y);
    for (int x = 0; x < image.width; ++x) {
      row[4 * x] = rgb[3 * x];
      row[4 * x + 1] = rgb[3 * x + 1];
      row[4 * x + 2] = rgb[3 * x + 2];
      row[4 * x + 3] = a[x];
    }
    png_write_row(png, reinterpret_cast<png_const_bytep>(row));
  }
  // Every chunk went out with the header; handing `info` on again would make
  // libpng write its eXIf chunk a second time, after the image data.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

template <class T>
void write_png_file(const std::filesystem::path& path, const Image<T>& image, const Image<T>* alpha,
                    std::span<const std::uint8_t> exif, std::span<const std::uint8_t> icc_profile,
                    int compression_level, const ExtraMetadata& extra) {
  if (image.empty()) throw ValueError("An empty image cannot be written.");
  if (image.data.size() != image.pixel_count() * static_cast<std::size_t>(image.channels))
    throw ValueError("The image's samples do not match its size.");
  if (alpha && (alpha->channels != 1 || alpha->width != image.width || alpha->height != image.height ||
                alpha->data.size() != alpha->pixel_count()))
    throw ValueError("The alpha channel does not match the image's size.");
  if (compression_level < PNG_DEFAULT_COMPRESSION || compression_level > 9)
    throw ValueError("The PNG compression level must be between 0 and 9.");
  // The eXIf chunk holds the TIFF structure itself ("II" or "MM" onward), unlike
  // a JPEG's APP1 segment, so the "Exif\0\0" prefix of our EXIF blocks is dropped.
  if (exif.size() >= sizeof EXIF_HEADER && std::memcmp(exif.data(), EXIF_HEADER, sizeof EXIF_HEADER) == 0)
    exif = exif.subspan(sizeof EXIF_HEADER);
  if (exif.size() > PNG_UINT_31_MAX || icc_profile.size() > PNG_UINT_31_MAX)
    throw ValueError("The metadata is too large for a PNG file.");

  TextChunks texts(extra);
  for (const auto& chunk : texts.owned)
    if (chunk.text.size() > PNG_UINT_31_MAX - 1024) throw ValueError("The metadata is too large for a PNG file.");
  std::vector<T> row(alpha ? static_cast<std::size_t>(image.width) * 4 : 0);
  std::FILE* file = create_new_file(path);
  ErrorState state;
  const bool encoded =
      encode(file, image, alpha, row.data(), exif, icc_profile, compression_level, texts.chunks, state);
  finish_new_file(file, path, encoded, state.system_error, state.message);
}

}  // namespace

void write_png(const std::filesystem::path& path, const Image8& image, std::span<const std::uint8_t> exif,
               std::span<const std::uint8_t> icc_profile, int compression_level, const ExtraMetadata& extra) {
  if (image.channels != 3 && image.channels != 4) throw ValueError("A PNG file is written from an RGB or RGBA image.");
  write_png_file(path, image, static_cast<decltype(&image)>(nullptr), exif, icc_profile, compression_level, extra);
}

void write_png(const std::filesystem::path& path, const Image8& rgb, const Image8& alpha,
               std::span<const std::uint8_t> exif, std::span<const std::uint8_t> icc_profile, int compression_level,
               const ExtraMetadata& extra) {
  if (rgb.channels != 3) throw ValueError("A PNG file with an alpha channel is written from an RGB image.");
  write_png_file(path, rgb, &alpha, exif, icc_profile, compression_level, extra);
}

void write_png(const std::filesystem::path& path, const Image16& image, std::span<const std::uint8_t> exif,
               std::span<const std::uint8_t> icc_profile, int compression_level, const ExtraMetadata& extra) {
  if (image.channels != 3 && image.channels != 4) throw ValueError("A PNG file is written from an RGB or RGBA image.");
  write_png_file(path, image, static_cast<decltype(&image)>(nullptr), exif, icc_profile, compression_level, extra);
}

void write_png(const std::filesystem::path& path, const Image16& rgb, const Image16& alpha,
               std::span<const std::uint8_t> exif, std::span<const std::uint8_t> icc_profile, int compression_level,
               const ExtraMetadata& extra) {
  if (rgb.channels != 3) throw ValueError("A PNG file with an alpha channel is written from an RGB image.");
  write_png_file(path, rgb, &alpha, exif, icc_profile, compression_level, extra);
}

}  // namespace fathomly
