#include "media/exif.h"

#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "media/exiv2_setup.h"

namespace fathomly {

namespace {

constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kJpegInterchangeFormat = 513;
constexpr std::uint16_t kJpegInterchangeFormatLength = 514;

void silence_exiv2() { init_exiv2(); }

std::span<const std::uint8_t> tiff_structure(std::span<const std::uint8_t> data) {
  if (data.size() >= 6 && std::memcmp(data.data(), kExifPrefix, 6) == 0) return data.subspan(6);
  return data;
}

bool is_main_directory(const Exiv2::Exifdatum& datum) { return datum.groupName() == "Image"; }

bool is_thumbnail_directory(const Exiv2::Exifdatum& datum) { return datum.groupName() == "Thumbnail"; }

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at, bool big) {
  return big ? static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]) : static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at, bool big) {
  const std::uint32_t b0 = b[at], b1 = b[at + 1], b2 = b[at + 2], b3 = b[at + 3];
  return big ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v, bool big) {
  b[at] = static_cast<std::uint8_t>(big ? v >> 8 : v);
  b[at + 1] = static_cast<std::uint8_t>(big ? v : v >> 8);
}

// Exiv2 reads no directory with more entries than this.
constexpr std::uint32_t kMostEntries = 256;

// The main directory as the bytes state it, read without Exiv2.
struct MainDirectory {
  std::size_t offset = 0;
  std::uint32_t declared = 0;   // entry count the directory states
  std::uint32_t available = 0;  // entries the data holds
  std::uint32_t sound = 0;      // leading entries that are well formed, in ascending tag order
  int orientation = 0;          // Orientation among the sound entries; 0 when absent
};

std::optional<MainDirectory> scan_main_directory(std::span<const std::uint8_t> tiff, bool big) {
  static constexpr std::uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  MainDirectory dir;
  dir.offset = get32(tiff, 4, big);
  if (dir.offset < 8 || dir.offset > tiff.size() - 2) return std::nullopt;
  dir.declared = get16(tiff, dir.offset, big);
  dir.available = static_cast<std::uint32_t>(std::min<std::size_t>(dir.declared, (tiff.size() - dir.offset - 2) / 12));
  int previous = -1;
  for (std::uint32_t i = 0; i < std::min(dir.available, kMostEntries); ++i) {
    const std::size_t at = dir.offset + 2 + 12 * static_cast<std::size_t>(i);
    const int tag = get16(tiff, at, big);
    const std::uint16_t type = get16(tiff, at + 2, big);
    const std::uint64_t count = get32(tiff, at + 4, big);
    if (tag <= previous || type == 0 || type >= std::size(kTypeSize)) break;
    const std::uint64_t size = count * kTypeSize[type];
    if (size > 4 && get32(tiff, at + 8, big) + size > tiff.size()) break;
    if (tag == kOrientation && type == 3 && count >= 1) dir.orientation = get16(tiff, at + 8, big);
    previous = tag;
    ++dir.sound;
  }
  return dir;
}

// A copy of the structure whose main directory holds only its sound entries
// and links to no further directory (the thumbnail's). The new directory is
// appended, so nothing the entries point to is overwritten.
std::vector<std::uint8_t> with_sound_main_directory(std::span<const std::uint8_t> tiff, const MainDirectory& dir,
                                                    bool big) {
  std::vector<std::uint8_t> copy(tiff.begin(), tiff.end());
  copy.resize(copy.size() + (copy.size() & 1));  // directories start on a word boundary
  const std::size_t at = copy.size();
  copy.resize(at + 2);
  put16(copy, at, static_cast<std::uint16_t>(dir.sound), big);
  const auto entries = tiff.subspan(dir.offset + 2, 12 * static_cast<std::size_t>(dir.sound));
  copy.insert(copy.end(), entries.begin(), entries.end());
  copy.insert(copy.end(), 4, 0);
  const auto offset = static_cast<std::uint32_t>(at);
  for (int i = 0; i < 4; ++i) copy[4 + i] = static_cast<std::uint8_t>(big ? offset >> (24 - 8 * i) : offset >> (8 * i));
  return copy;
}

bool exiv2_decode(std::span<const std::uint8_t> tiff, Exiv2::ExifData& exif, Exiv2::ByteOrder& order) {
  try {
    order = Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    return true;
  } catch (const std::exception&) {
    exif.clear();
    return false;
  }
}

bool has_main_directory_tags(const Exiv2::ExifData& exif) {
  return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& d) { return d.groupName() == "Image"; });
}

// Decodes into `exif`; false when the block is not a readable TIFF structure.
// `fallback_orientation` is the Orientation read without Exiv2 from the sound
// part of the main directory, for a block whose tags Exiv2 could not read.
bool decode(std::span<const std::uint8_t> data, Exiv2::ExifData& exif, Exiv2::ByteOrder& order,
            int& fallback_orientation) {
  silence_exiv2();
  fallback_orientation = 0;
  const auto tiff = tiff_structure(data);
  if (tiff.size() < 8 || tiff.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
  if (!little && !big) return false;
  const bool decoded = exiv2_decode(tiff, exif, order);
  if (tiff.size() > std::numeric_limits<std::uint32_t>::max() - 16 - 12 * kMostEntries) return decoded;
  if (order == Exiv2::invalidByteOrder) order = little ? Exiv2::littleEndian : Exiv2::bigEndian;

  // Exiv2 drops a whole main directory it finds too long or cut short, and
  // every tag when it fails part way; the sound entries are read again alone.
  const auto dir = scan_main_directory(tiff, big);
  if (!dir || dir->sound == 0) return decoded;
  const bool main_refused =
      !has_main_directory_tags(exif) && (dir->declared > kMostEntries || dir->available < dir->declared);
  if (decoded && !main_refused) return true;
  fallback_orientation = dir->orientation;
  const std::vector<std::uint8_t> repaired = with_sound_main_directory(tiff, *dir, big);
  Exiv2::ExifData again;
  Exiv2::ByteOrder again_order = order;
  if (exiv2_decode(repaired, again, again_order) && again.count() > exif.count()) exif = std::move(again);
  return true;
}

int orientation_of(const Exiv2::ExifData& exif) {
  for (const auto& datum : exif) {
    if (!is_main_directory(datum) || datum.tag() != kOrientation) continue;
    if (datum.count() < 1) return 0;
    const long value = datum.toLong(0);
    return value > 0 && value <= std::numeric_limits<int>::max() ? static_cast<int>(value) : 0;
  }
  return 0;
}

}  // namespace

int exif_orientation(std::span<const std::uint8_t> data) {
  Exiv2::ExifData exif;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  int fallback = 0;
  if (!decode(data, exif, order, fallback)) return 0;
  const int orientation = orientation_of(exif);
  return orientation ? orientation : fallback;
}

namespace {

UprightExif upright_copy(std::span<const std::uint8_t> data, const int* stored_size) {
  UprightExif result;
  Exiv2::ExifData exif;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  int fallback = 0;
  if (!decode(data, exif, order, fallback)) return result;
  result.orientation = orientation_of(exif);
  if (result.orientation == 0) result.orientation = fallback;

  // The thumbnail directory is never carried, and an Orientation of 2 to 8 is
  // consumed by turning the pixels upright.
  const bool consumed = result.orientation >= 2 && result.orientation <= 8;
  for (auto it = exif.begin(); it != exif.end();) {
    const bool drop = is_thumbnail_directory(*it) || (consumed && is_main_directory(*it) && it->tag() == kOrientation);
    it = drop ? exif.erase(it) : std::next(it);
  }
  if (exif.empty()) return result;

  for (auto it = exif.begin(); it != exif.end();) {
    const bool drop =
        is_main_directory(*it) &&
        (it->tag() == kJpegInterchangeFormat || it->tag() == kJpegInterchangeFormatLength || it->tag() == kOrientation);
    it = drop ? exif.erase(it) : std::next(it);
  }
  exif["Exif.Image.Orientation"] = std::uint16_t{1};
  if (stored_size) {
    // The dimensions a copy is written at: the upright photo's.
    const bool turned = result.orientation >= 5 && result.orientation <= 8;
    const auto width = static_cast<std::uint32_t>(stored_size[turned ? 1 : 0]);
    const auto height = static_cast<std::uint32_t>(stored_size[turned ? 0 : 1]);
    const Exiv2::ExifKey x("Exif.Photo.PixelXDimension"), y("Exif.Photo.PixelYDimension");
    if (exif.findKey(x) != exif.end()) exif[x.key()] = width;
    if (exif.findKey(y) != exif.end()) exif[y.key()] = height;
  }
  exif.sortByTag();

  Exiv2::Blob blob;
  try {
    Exiv2::ExifParser::encode(blob, order, exif);
  } catch (const std::exception&) {
    // A block that Exiv2 reads but cannot write again is not carried.
    return result;
  }
  if (blob.empty() || blob.size() > std::numeric_limits<std::uint32_t>::max()) return result;
  {
    // Only a block that reads back is carried.
    Exiv2::ExifData check;
    Exiv2::ByteOrder check_order = order;
    if (!exiv2_decode(blob, check, check_order) || check.empty()) return result;
  }
  std::vector<std::uint8_t> block(std::begin(kExifPrefix), std::end(kExifPrefix));
  block.insert(block.end(), blob.begin(), blob.end());
  result.block = std::move(block);
  return result;
}

}  // namespace

UprightExif read_exif_for_upright_copy(std::span<const std::uint8_t> data) { return upright_copy(data, nullptr); }

UprightExif read_exif_for_upright_copy(std::span<const std::uint8_t> data, int stored_width, int stored_height) {
  const int size[2] = {stored_width, stored_height};
  return upright_copy(data, size);
}

}  // namespace fathomly
