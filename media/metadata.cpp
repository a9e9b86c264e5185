/*
 * Reads, prepares and rewrites photo metadata through Exiv2 for corrected copies. Sources come in
 * as TIFF bytes, camera files or loose XMP and IPTC blobs. carried_exif filters the EXIF datums,
 * and exif_block, encode_xmp and encode_iptc serialize the result and then decode it again, so
 * only data that reads back is handed out. Every public entry calls init_exiv2 first and turns
 * Exiv2 exceptions into empty results; copy_tiff_with_metadata hands the final write to
 * create_new_file and finish_new_file.
 */
#include "media/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "media/exiv2_setup.h"
#include "media/file_bytes.h"
#include "media/new_file.h"
#include "media/tiff_reader.h"

namespace fathomly {

namespace {

// A function-local static, so the mutex exists whenever init_exiv2 passes its address to Exiv2,
// whatever the order of static initialization.
std::mutex& xmp_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Exiv2 calls this with the pointer given to XmpParser::initialize as `data`, so that pointer must
// be the mutex from xmp_mutex.
void lock_xmp(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}

// Put in front of every block exif_block returns; tiff_with_metadata skips it before decoding.
constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// sizeof counts the terminating zero, so prepare_iptc strips the header and its zero together, 14
// bytes.
constexpr char kPhotoshop[] = "Photoshop 3.0";  // followed by a zero byte

// Tags of a main directory that describe the picture rather than the file's
// layout, carried into a copy's EXIF data.
bool is_descriptive_main_tag(std::uint16_t tag) {
  switch (tag) {
    case 0x010e:  // ImageDescription
    case 0x010f:  // Make
    case 0x0110:  // Model
    case 0x0132:  // DateTime
    case 0x013b:  // Artist
    case 0x013c:  // HostComputer
    case 0x4746:  // Rating
    case 0x4749:  // RatingPercent
    case 0x8298:  // Copyright
    case 0x9c9b:  // XPTitle
    case 0x9c9c:  // XPComment
    case 0x9c9d:  // XPAuthor
    case 0x9c9e:  // XPKeywords
    case 0x9c9f:  // XPSubject
      return true;
    default:
      return false;
  }
}

// Walks Exiv2's Photo tag table up to its 0xffff end entry. It is called once per main-directory
// tag that is not descriptive.
bool is_known_photo_tag(std::uint16_t tag) {
  const Exiv2::TagInfo* list = Exiv2::ExifTags::tagList("Photo");
  for (; list && list->tag_ != 0xffff; ++list)
    if (list->tag_ == tag) return true;
  return false;
}

// The EXIF data a copy carries from the metadata of a TIFF or RAW file: the
// descriptive tags of the main directory; the Exif, GPS and Interoperability
// directories without maker notes; exposure tags a TIFF/EP main directory
// holds itself, moved to the Exif directory; a lens name from the maker notes
// when the Exif directory names none. No Orientation, no thumbnail.
Exiv2::ExifData carried_exif(const Exiv2::ExifData& all) {
  // Subdirectory tags go in first, so a main-directory tag moved to Photo is only added when the
  // Exif directory lacks it. For example, an exposure tag present in both keeps the Photo copy and
  // skips the main one.
  Exiv2::ExifData out;
  for (const auto& datum : all) {
    const std::string group = datum.groupName();
    if (group == "Photo" || group == "GPSInfo" || group == "Iop") {
      if (datum.tag() == 0x927c) continue;                      // MakerNote: its offsets do not survive a rewrite
      if (group == "Photo" && datum.tag() == 0xa005) continue;  // InteroperabilityTag, made again
      out.add(datum);
    }
  }
  for (const auto& datum : all) {
    if (datum.groupName() != "Image") continue;
    if (is_descriptive_main_tag(datum.tag())) {
      out.add(datum);
    } else if (is_known_photo_tag(datum.tag())) {
      const Exiv2::ExifKey key(datum.tag(), "Photo");
      // Rebuilds the datum under the Photo group with the same tag number and value.
      if (out.findKey(key) == out.end()) out.add(key, &datum.value());
    }
  }
  // The maker-note lens name is used only when no LensModel came from the Exif directory. Names
  // already from the Photo group are skipped because they would duplicate it.
  const Exiv2::ExifKey lens("Exif.Photo.LensModel");
  if (out.findKey(lens) == out.end()) {
    const auto named = Exiv2::lensName(all);
    if (named != all.end() && named->groupName() != "Photo") {
      const std::string name = named->print(&all);
      // Rejects printed names that are empty, parenthesized, start with "Unknown" or hold only
      // digits and spaces, such as "123 45".
      if (!name.empty() && name.front() != '(' && name.rfind("Unknown", 0) != 0 &&
          name.find_first_not_of("0123456789 ") != std::string::npos)
        out[lens.key()] = name;
    }
  }
  return out;
}

// Only rewrites dimension tags that are already present, giving them the copy's size; it never
// adds them.
void set_pixel_dimensions(Exiv2::ExifData& exif, int width, int height) {
  const Exiv2::ExifKey x("Exif.Photo.PixelXDimension"), y("Exif.Photo.PixelYDimension");
  if (exif.findKey(x) != exif.end()) exif[x.key()] = static_cast<std::uint32_t>(width);
  if (exif.findKey(y) != exif.end()) exif[y.key()] = static_cast<std::uint32_t>(height);
}

// A read-back check: the bytes must parse into at least one datum, and any Exiv2 exception counts
// as failure.
bool decodes(const std::uint8_t* data, std::size_t size) {
  try {
    Exiv2::ExifData check;
    Exiv2::ExifParser::decode(check, data, static_cast<std::uint32_t>(size));
    return !check.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// "Exif\0\0" and the TIFF structure of `exif`; empty when Exiv2 cannot write
// it or cannot read what it wrote.
std::optional<std::vector<std::uint8_t>> exif_block(Exiv2::ExifData exif, Exiv2::ByteOrder order) {
  if (exif.empty()) return std::nullopt;
  // Sorted so the datums reach the encoder in ascending tag order, the order TIFF directories list
  // their entries in.
  exif.sortByTag();
  Exiv2::Blob blob;
  try {
    // An undetermined source order falls back to little-endian.
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The uint32 bound keeps the cast inside decodes exact.
  if (blob.empty() || blob.size() > std::numeric_limits<std::uint32_t>::max() || !decodes(blob.data(), blob.size()))
    return std::nullopt;
  std::vector<std::uint8_t> block(std::begin(kExifPrefix), std::end(kExifPrefix));
  block.insert(block.end(), blob.begin(), blob.end());
  return block;
}

std::vector<std::uint8_t> datum_bytes(const Exiv2::Exifdatum& datum, Exiv2::ByteOrder order) {
  // Sized from the datum, and copy writes its value in `order`; a zero-size value stays empty
  // without a copy call.
  std::vector<std::uint8_t> bytes(datum.size());
  if (!bytes.empty()) datum.copy(bytes.data(), order);
  return bytes;
}

bool starts_with(std::span<const std::uint8_t> data, const void* prefix, std::size_t size) {
  return data.size() >= size && std::memcmp(data.data(), prefix, size) == 0;
}

// Whether `key` (an XMP key such as "Xmp.xmp.Thumbnails[1]/xmpGImg:image")
// belongs to the property `property`.
bool under(const std::string& key, std::string_view property) {
  // With property "Xmp.xmp.Thumbnails", "Xmp.xmp.Thumbnails[1]/xmpGImg:image" matches and so does
  // the bare name, but "Xmp.xmp.ThumbnailsX" does not.
  return key.size() >= property.size() && key.compare(0, property.size(), property) == 0 &&
         (key.size() == property.size() || key[property.size()] == '[' || key[property.size()] == '/');
}

std::optional<std::string> encode_xmp(const Exiv2::XmpData& xmp) {
  std::string packet;
  // Both Exiv2 calls signal failure with a nonzero return; a packet that does not decode back to
  // at least one property is refused.
  if (Exiv2::XmpParser::encode(packet, xmp) != 0 || packet.empty()) return std::nullopt;
  Exiv2::XmpData check;
  if (Exiv2::XmpParser::decode(check, packet) != 0 || check.empty()) return std::nullopt;
  return packet;
}

// Drops the largest properties until the serialized packet fits `limit`.
std::optional<std::string> shrink_xmp(Exiv2::XmpData xmp, std::string packet, std::size_t limit) {
  // Each round prices every property as key length plus value text length and drops the costliest
  // until the priced total covers the excess. It then serializes again, because XML markup is not
  // priced and one round may fall short. For example, with a packet of 70000 bytes and a limit of
  // 65504, the excess is 4496, and properties priced 3000 and 2000 are both dropped. Ties sort by
  // key, in descending order.
  for (int round = 0; round < 64 && packet.size() > limit; ++round) {
    std::vector<std::pair<std::size_t, std::string>> sizes;
    for (const auto& datum : xmp) sizes.emplace_back(datum.key().size() + datum.toString().size(), datum.key());
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    std::size_t excess = packet.size() - limit, removed = 0;
    for (const auto& [size, key] : sizes) {
      if (removed >= excess) break;
      const auto it = xmp.findKey(Exiv2::XmpKey(key));
      if (it != xmp.end()) xmp.erase(it);
      removed += size;
    }
    // Once every property is gone there is no packet to give.
    if (xmp.empty()) return std::nullopt;
    auto encoded = encode_xmp(xmp);
    if (!encoded) return std::nullopt;
    packet = std::move(*encoded);
  }
  // Still too large after 64 rounds.
  if (packet.size() > limit) return std::nullopt;
  return packet;
}

std::optional<Exiv2::XmpData> decode_xmp(std::string_view packet) {
  // A packet often ends with zero bytes of padding that XML does not allow.
  while (!packet.empty() && packet.back() == '\0') packet.remove_suffix(1);
  if (packet.empty()) return std::nullopt;
  Exiv2::XmpData xmp;
  try {
    // Exiv2 reports a parse failure by a nonzero return or by an exception; both give no packet.
    if (Exiv2::XmpParser::decode(xmp, std::string(packet)) != 0) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (xmp.empty()) return std::nullopt;
  return xmp;
}

// Over `limit`, it drops the last dataset of `iptc`, changing the caller's data, and encodes
// again. Each pass either returns or shrinks `iptc`, so the loop ends, at worst with empty data
// and nullopt. A `limit` of 0 means no bound.
std::optional<std::vector<std::uint8_t>> encode_iptc(Exiv2::IptcData& iptc, std::size_t limit) {
  for (;;) {
    if (iptc.empty()) return std::nullopt;
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    // A negative buffer size is clamped to 0, which the check below refuses.
    const auto size = static_cast<std::size_t>(std::max<long>(0, buf.size_));
    if (limit && size > limit) {
      iptc.erase(std::prev(iptc.end()));
      continue;
    }
    Exiv2::IptcData check;
    if (size == 0 || Exiv2::IptcParser::decode(check, buf.pData_, static_cast<std::uint32_t>(size)) != 0 ||
        check.empty())
      return std::nullopt;
    return std::vector<std::uint8_t>(buf.pData_, buf.pData_ + size);
  }
}

}  // namespace

// Every public entry calls this; call_once makes concurrent first callers wait until setup is
// done.
void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Exiv2 reports recoverable oddities on standard error; this program has
    // no console to show them on and carries what could be read.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Namespaces met in packets are registered while several threads may
    // read photos, so their registration is serialized.
    Exiv2::XmpParser::initialize(lock_xmp, &xmp_mutex());
  });
}

// The match is by prefix, so keywords such as "Raw profile type exif" count.
bool is_metadata_carrier(std::string_view keyword) {
  return keyword == "XML:com.adobe.xmp" || keyword.rfind("Raw profile type ", 0) == 0;
}

std::optional<std::string> prepare_xmp(std::span<const std::uint8_t> packet, int width, int height, std::size_t limit) {
  init_exiv2();
  auto xmp = decode_xmp(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
  if (!xmp) return std::nullopt;
  try {
    // Erasing returns the next iterator; only kept entries advance with std::next.
    for (auto it = xmp->begin(); it != xmp->end();) {
      const std::string key = it->key();
      // A thumbnail of the uncorrected picture, and the note of an extension
      // (stored apart from the packet) that the copy does not carry.
      const bool drop = under(key, "Xmp.xmp.Thumbnails") || under(key, "Xmp.xmpNote.HasExtendedXMP");
      it = drop ? xmp->erase(it) : std::next(it);
    }
    // Rewrites only properties the packet already has, as text, and never adds one.
    const auto set_if_present = [&](const char* key, const std::string& value) {
      if (xmp->findKey(Exiv2::XmpKey(key)) != xmp->end()) (*xmp)[key] = value;
    };
    // Only tiff:Orientation is touched, and only when present; 1 because the copy's pixels are
    // upright.
    set_if_present("Xmp.tiff.Orientation", "1");
    set_if_present("Xmp.exif.PixelXDimension", std::to_string(width));
    set_if_present("Xmp.exif.PixelYDimension", std::to_string(height));
    set_if_present("Xmp.tiff.ImageWidth", std::to_string(width));
    set_if_present("Xmp.tiff.ImageLength", std::to_string(height));
    if (xmp->empty()) return std::nullopt;
    auto encoded = encode_xmp(*xmp);
    if (!encoded) return std::nullopt;
    // Shrinking starts from the encoded packet so its size drives the first round.
    if (limit && encoded->size() > limit) return shrink_xmp(std::move(*xmp), std::move(*encoded), limit);
    return encoded;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> fit_xmp(std::string_view packet, std::size_t limit) {
  // A packet that already fits is returned unchanged, without parsing.
  if (packet.size() <= limit) return std::string(packet);
  init_exiv2();
  auto xmp = decode_xmp(packet);
  if (!xmp) return std::nullopt;
  try {
    return shrink_xmp(std::move(*xmp), std::string(packet), limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> prepare_iptc(std::span<const std::uint8_t> data, std::size_t limit) {
  init_exiv2();
  if (starts_with(data, kPhotoshop, sizeof kPhotoshop)) data = data.subspan(sizeof kPhotoshop);
  // The long bound keeps the length given to locateIptcIrb exact.
  if (data.empty() || data.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return std::nullopt;
  try {
    std::vector<std::uint8_t> records;
    if (starts_with(data, "8BIM", 4)) {
      // Photoshop image resources: the IPTC ones, joined.
      const Exiv2::byte* cursor = data.data();
      const Exiv2::byte* end = data.data() + data.size();
      const Exiv2::byte* record = nullptr;
      std::uint32_t header = 0, size = 0;
      // locateIptcIrb returns 0 when it finds an IPTC resource, setting `record` to its start,
      // `header` to its header length and `size` to its data length. The loop joins the data of
      // each one found.
      while (cursor < end &&
             Exiv2::Photoshop::locateIptcIrb(cursor, static_cast<long>(end - cursor), &record, &header, &size) == 0) {
        // Checks header then data against what is left, in a form that cannot overflow, and stops
        // at a resource that runs past the end.
        if (static_cast<std::size_t>(end - record) < header || static_cast<std::size_t>(end - record) - header < size)
          break;
        records.insert(records.end(), record + header, record + header + size);
        // Resource data is padded to even length, so an odd size skips one byte: size 7 resumes
        // the search 8 bytes past the data start.
        cursor = record + header + size + (size & 1);
      }
    } else {
      records.assign(data.begin(), data.end());
    }
    // The uint32 bound keeps the decode cast exact.
    if (records.empty() || records.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // Datasets before a damaged one are kept; the decoder stops there.
    Exiv2::IptcData iptc;
    Exiv2::IptcParser::decode(iptc, records.data(), static_cast<std::uint32_t>(records.size()));
    return encode_iptc(iptc, limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::uint8_t> photoshop_iptc_resource(std::span<const std::uint8_t> iptc) {
  std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // type, id, empty name padded to even
  const auto size = static_cast<std::uint32_t>(iptc.size());
  // The length goes out big-endian: 300 becomes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (size & 1) out.push_back(0);
  return out;
}

TiffMetadata read_tiff_metadata(std::span<const std::uint8_t> file, int width, int height) {
  init_exiv2();
  TiffMetadata result;
  // Fewer than 8 bytes cannot hold a TIFF header.
  if (file.size() < 8 || file.size() > std::numeric_limits<std::uint32_t>::max()) return result;
  try {
    Exiv2::ExifData all;
    Exiv2::ByteOrder order = Exiv2::ExifParser::decode(all, file.data(), static_cast<std::uint32_t>(file.size()));
    // Without an order from Exiv2, a leading 'M' means big-endian and anything else little-endian.
    if (order == Exiv2::invalidByteOrder) order = file[0] == 'M' ? Exiv2::bigEndian : Exiv2::littleEndian;
    std::vector<std::uint8_t> photoshop;
    for (const auto& datum : all) {
      if (datum.groupName() != "Image") continue;
      // These are tags 700, 33723 and 34377. Tag 33723 is preferred, and the Photoshop resources
      // of 34377 are used only when it is absent; prepare_iptc can unpack either.
      if (datum.tag() == 0x02bc) result.xmp = datum_bytes(datum, order);
      if (datum.tag() == 0x83bb) result.iptc = datum_bytes(datum, order);
      if (datum.tag() == 0x8649) photoshop = datum_bytes(datum, order);
    }
    if (result.iptc.empty()) result.iptc = std::move(photoshop);
    Exiv2::ExifData exif = carried_exif(all);
    if (!exif.empty()) {
      // carried_exif never carries Orientation, so it is added as 1 for the upright copy.
      exif["Exif.Image.Orientation"] = std::uint16_t{1};
      set_pixel_dimensions(exif, width, height);
      result.exif = exif_block(std::move(exif), order);
    }
  } catch (const std::exception&) {
  }
  return result;
}

CameraMetadata read_camera_metadata(std::span<const std::uint8_t> file, int width, int height,
                                    const std::string& lens) {
  init_exiv2();
  CameraMetadata result;
  // The long bound keeps the length given to ImageFactory::open exact.
  if (file.empty() || file.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return result;
  try {
    std::unique_ptr<Exiv2::Image> image(
        Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size())).release());
    if (!image) return result;
    image->readMetadata();
    Exiv2::ExifData exif = carried_exif(image->exifData());
    if (!lens.empty() && exif.findKey(Exiv2::ExifKey("Exif.Photo.LensModel")) == exif.end())
      exif["Exif.Photo.LensModel"] = lens;
    set_pixel_dimensions(exif, width, height);
    result.exif = exif_block(std::move(exif), image->byteOrder());
    const std::string& packet = image->xmpPacket();
    if (!packet.empty())
      result.xmp = prepare_xmp({reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()}, width, height);
    if (!image->iptcData().empty()) {
      Exiv2::IptcData iptc = image->iptcData();
      // No size bound is applied here.
      result.iptc = encode_iptc(iptc, 0);
    }
  } catch (const std::exception&) {
    // Any exception discards everything read so far.
    return CameraMetadata{};
  }
  return result;
}

namespace {

// The TIFF of `bytes` with `metadata` added, written by Exiv2 in memory; empty
// when Exiv2 could not do it.
std::unique_ptr<Exiv2::Image> tiff_with_metadata(std::span<const std::uint8_t> bytes, const CameraMetadata& metadata) {
  std::unique_ptr<Exiv2::Image> image(
      Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())).release());
  // Only a TIFF is accepted: other formats give no image.
  if (!image || image->imageType() != Exiv2::ImageType::tiff) return nullptr;
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  if (metadata.exif && metadata.exif->size() > sizeof kExifPrefix) {
    Exiv2::ExifData carried;
    const auto& block = *metadata.exif;
    // Decoding skips the prefix. Its result is not checked, so an unreadable block adds nothing.
    Exiv2::ExifParser::decode(carried, block.data() + sizeof kExifPrefix,
                              static_cast<std::uint32_t>(block.size() - sizeof kExifPrefix));
    for (const auto& datum : carried) {
      const std::string group = datum.groupName();
      const bool main = group == "Image";
      // A main-directory datum is added only when it is descriptive and absent from the file.
      if (main && (!is_descriptive_main_tag(datum.tag()) || exif.findKey(Exiv2::ExifKey(datum.key())) != exif.end()))
        continue;  // the file's own main-directory tags stay as written
      if (!main && group != "Photo" && group != "GPSInfo" && group != "Iop") continue;
      exif.add(datum);
    }
  }
  if (metadata.xmp) {
    Exiv2::XmpData xmp;
    // XMP and IPTC replace the file's own only when they decode.
    if (Exiv2::XmpParser::decode(xmp, *metadata.xmp) == 0) image->setXmpData(xmp);
  }
  if (metadata.iptc && !metadata.iptc->empty()) {
    Exiv2::IptcData iptc;
    if (Exiv2::IptcParser::decode(iptc, metadata.iptc->data(), static_cast<std::uint32_t>(metadata.iptc->size())) == 0)
      image->setIptcData(iptc);
  }
  image->writeMetadata();
  return image;
}

}  // namespace

bool copy_tiff_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to,
                             const CameraMetadata& metadata) {
  init_exiv2();
  // `source` owns `bytes`, and `written` points into the memory of `image`'s io, so both must
  // outlive the fwrite below.
  const FileBytes source(from);
  const auto bytes = source.bytes();
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return false;
  std::unique_ptr<Exiv2::Image> image;
  std::span<const std::uint8_t> written;
  try {
    image = tiff_with_metadata(bytes, metadata);
    if (!image) return false;
    Exiv2::BasicIo& io = image->io();
    const long size = io.size();
    // An empty or failed in-memory result counts as not added.
    if (size <= 0) return false;
    written = {io.mmap(), static_cast<std::size_t>(size)};
    // What was written must read back: as this module's TIFF, with the size
    // and samples of the file it came from.
    const TiffReader before(bytes), after(written);
    if (after.header().width != before.header().width || after.header().height != before.header().height ||
        after.header().bits_per_sample != before.header().bits_per_sample ||
        after.header().samples_per_pixel != before.header().samples_per_pixel ||
        after.header().icc != before.header().icc || after.header().orientation != before.header().orientation)
      return false;
  } catch (const std::exception&) {
    return false;
  }
  // The file is created only after every check, so a false return leaves nothing at `to`.
  std::FILE* file = create_new_file(to);
  const bool complete = std::fwrite(written.data(), 1, written.size(), file) == written.size();
  // errno is read only after a short write; finish_new_file gets whether every byte was written.
  finish_new_file(file, to, complete, complete ? 0 : errno, "the file could not be written");
  return true;
}

}  // namespace fathomly
