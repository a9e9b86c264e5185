#include "media/exif.h"

#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <limits>
#include <mutex>

namespace fathomly {

namespace {

constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kJpegInterchangeFormat = 513;
constexpr std::uint16_t kJpegInterchangeFormatLength = 514;

void silence_exiv2() {
  // Exiv2 reports recoverable oddities of a block on standard error; this
  // program has no console to show them on and treats the block as parsed.
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

std::span<const std::uint8_t> tiff_structure(std::span<const std::uint8_t> data) {
  if (data.size() >= 6 && std::memcmp(data.data(), kExifPrefix, 6) == 0) return data.subspan(6);
  return data;
}

bool is_main_directory(const Exiv2::Exifdatum& datum) { return datum.groupName() == "Image"; }

bool is_thumbnail_directory(const Exiv2::Exifdatum& datum) { return datum.groupName() == "Thumbnail"; }

// Decodes into `exif`; false when the block is not a readable TIFF structure.
bool decode(std::span<const std::uint8_t> data, Exiv2::ExifData& exif, Exiv2::ByteOrder& order) {
  silence_exiv2();
  const auto tiff = tiff_structure(data);
  if (tiff.size() < 8 || tiff.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
  if (!little && !big) return false;
  try {
    order = Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
  } catch (const std::exception&) {
    exif.clear();
    return false;
  }
  if (order == Exiv2::invalidByteOrder) order = little ? Exiv2::littleEndian : Exiv2::bigEndian;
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
  if (!decode(data, exif, order)) return 0;
  return orientation_of(exif);
}

UprightExif read_exif_for_upright_copy(std::span<const std::uint8_t> data) {
  UprightExif result;
  Exiv2::ExifData exif;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  if (!decode(data, exif, order)) return result;
  result.orientation = orientation_of(exif);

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
  exif.sortByTag();

  Exiv2::Blob blob;
  try {
    Exiv2::ExifParser::encode(blob, order, exif);
  } catch (const std::exception&) {
    // A block that Exiv2 reads but cannot write again is not carried.
    return result;
  }
  if (blob.empty()) return result;
  std::vector<std::uint8_t> block(std::begin(kExifPrefix), std::end(kExifPrefix));
  block.insert(block.end(), blob.begin(), blob.end());
  result.block = std::move(block);
  return result;
}

}  // namespace fathomly
