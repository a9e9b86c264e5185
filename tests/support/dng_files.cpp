#include "tests/support/dng_files.h"

#include <tiffio.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/sample_media.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {
namespace {

constexpr int kBits = 14;  // the sensor's sample depth

// Lossless JPEG (ITU T.81 process 14, SOF3) of one component. Every
// difference category 0..16 gets a 5-bit code, so the Huffman table is one
// line and the coder stays obvious.
class LosslessJpeg {
 public:
  std::vector<std::uint8_t> encode(const std::vector<std::uint16_t>& samples, int width, int height) {
    out_ = {0xFF, 0xD8};
    // DHT: table class 0, id 0; seventeen codes of length 5 for categories 0..16.
    segment(0xC4, [&] {
      put(0x00);
      for (int length = 1; length <= 16; ++length) put(length == 5 ? 17 : 0);
      for (int category = 0; category <= 16; ++category) put(static_cast<std::uint8_t>(category));
    });
    // SOF3: precision, height, width, one component (id 1, 1x1 sampling, no quantisation).
    segment(0xC3, [&] {
      put(kBits);
      put16(height);
      put16(width);
      put(1);
      put(1);
      put(0x11);
      put(0);
    });
    // SOS: one component with table 0, predictor 1 (the sample to the left), no point transform.
    segment(0xDA, [&] {
      put(1);
      put(1);
      put(0x00);
      put(1);
      put(0);
      put(0);
    });
    int above_first = 1 << (kBits - 1);  // the first column predicts from the row above
    for (int y = 0; y < height; ++y) {
      const std::uint16_t* row = samples.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const int prediction = x == 0 ? above_first : row[x - 1];
        code_difference(row[x] - prediction);
      }
      above_first = row[0];
    }
    flush_bits();
    out_.push_back(0xFF);
    out_.push_back(0xD9);
    return std::move(out_);
  }

 private:
  template <typename Body>
  void segment(std::uint8_t marker, Body body) {
    out_.push_back(0xFF);
    out_.push_back(marker);
    const std::size_t at = out_.size();
    put16(0);
    body();
    const std::size_t length = out_.size() - at;
    out_[at] = static_cast<std::uint8_t>(length >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(length & 0xFF);
  }
  void put(int byte) { out_.push_back(static_cast<std::uint8_t>(byte)); }
  void put16(int value) {
    put(value >> 8);
    put(value & 0xFF);
  }

  void code_difference(int difference) {
    int category = 0;
    for (int magnitude = difference < 0 ? -difference : difference; magnitude; magnitude >>= 1) ++category;
    bits(static_cast<std::uint32_t>(category), 5);
    if (category == 0 || category == 16) return;
    const int extra = difference >= 0 ? difference : difference + (1 << category) - 1;
    bits(static_cast<std::uint32_t>(extra), category);
  }
  void bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) emit();
    }
  }
  void emit() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0x00);  // byte stuffing
    byte_ = 0;
    filled_ = 0;
  }
  void flush_bits() {
    while (filled_ != 0) bits(1, 1);  // pad with ones
  }

  std::vector<std::uint8_t> out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

std::vector<std::uint16_t> gradient_mosaic(int width, int height) {
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int site = (y % 2) * 2 + x % 2;  // 0 red, 1 and 2 green, 3 blue
      const int level = 1200 + (9000 * x) / width + (3000 * y) / height;
      samples[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(site == 0   ? level / 2
                                                                                    : site == 3 ? level * 3 / 4
                                                                                                : level);
    }
  return samples;
}

std::uint16_t read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                    static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
}
std::uint32_t read32(const std::string& bytes, std::size_t at) {
  return read16(bytes, at) | static_cast<std::uint32_t>(read16(bytes, at + 2)) << 16;
}

}  // namespace

std::size_t write_lossless_dng(const std::filesystem::path& path, int width, int height, DngDamage damage) {
  if (width < 16 || height < 16 || width % 2 || height % 2)
    throw std::invalid_argument("A lossless test DNG needs even sizes of at least 16.");
  const std::vector<std::uint8_t> jpeg = LosslessJpeg().encode(gradient_mosaic(width, height), width, height);

  // The synthetic DNG's container, its one uncompressed strip replaced by the
  // lossless JPEG appended at its end.
  create_synthetic_dng(path, width, height);
  std::string bytes = read_file(path);
  const std::uint32_t ifd = read32(bytes, 4);
  const std::size_t strip = bytes.size();
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  for (std::uint16_t i = 0, n = read16(bytes, ifd); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12u * i;
    const std::uint16_t tag = read16(bytes, entry);
    if (tag == TIFFTAG_COMPRESSION) bytes[entry + 8] = 7;  // JPEG (lossless, as DNG uses it)
    if (tag == TIFFTAG_STRIPOFFSETS) put32(entry + 8, static_cast<std::uint32_t>(strip));
    if (tag == TIFFTAG_STRIPBYTECOUNTS) put32(entry + 8, static_cast<std::uint32_t>(jpeg.size()));
  }
  bytes.append(jpeg.begin(), jpeg.end());
  // The entropy-coded data starts after SOI, DHT (2 + 2 + 1 + 16 + 17), SOF3 (2 + 11) and SOS (2 + 8).
  const std::size_t data = strip + 2 + 36 + 13 + 10;
  const std::size_t middle = data + (jpeg.size() - 61) / 2;
  switch (damage) {
    case DngDamage::None:
      break;
    case DngDamage::StrayMarker:
      bytes[middle] = static_cast<char>(0xFF);
      bytes[middle + 1] = static_cast<char>(0xD3);
      break;
    case DngDamage::Scrambled:
      for (std::size_t i = 0; i < 24; ++i) bytes[middle + i] = static_cast<char>(0x2B + 0x47 * i);
      break;
  }
  std::filesystem::remove(path);
  write_file(path, bytes);
  return data;
}

}  // namespace fathomly::testing
