/*
 * Builds TIFF-structured EXIF blocks in either byte order from lists of tags. exif_block first
 * appends placeholder pointer tags and an IFD1 for any thumbnail, so that TiffWriter::ifd_size
 * measures each directory at its final size. It then lays out header, main, EXIF, GPS and IFD1
 * directories and the thumbnail back to back, patches the real offsets in, and has put_ifd write
 * each directory. All offsets count from the TIFF header, so the optional "Exif\0\0" prefix is
 * added last.
 */
#include "tests/support/exif_blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fathomly::fixtures {
namespace {

// Writes every multi-byte field in the order chosen by `big`: 'M' files big-endian, 'I' files
// little-endian.
class TiffWriter {
 public:
  explicit TiffWriter(bool big) : big_(big) {}
  void u16(Bytes& out, std::size_t at, std::uint32_t v) const {
    out[at] = static_cast<std::uint8_t>(big_ ? v >> 8 : v);
    out[at + 1] = static_cast<std::uint8_t>(big_ ? v : v >> 8);
  }
  void u32(Bytes& out, std::size_t at, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i));
  }
  // Type 5 keeps numerator and denominator as separate numbers, so a rational takes 4 bytes per
  // number, 8 per value.
  static std::size_t value_size(const Tag& t) {
    switch (t.type) {
      case 3:
        return 2 * t.numbers.size();
      case 4:
        return 4 * t.numbers.size();
      case 5:
        return 4 * t.numbers.size();
      default:
        return t.bytes.size();
    }
  }
  // The TIFF count is values, not numbers: two numbers make one rational, so {1, 2} counts 1.
  static std::uint32_t count(const Tag& t) {
    switch (t.type) {
      case 3:
      case 4:
        return static_cast<std::uint32_t>(t.numbers.size());
      case 5:
        return static_cast<std::uint32_t>(t.numbers.size() / 2);
      default:
        return static_cast<std::uint32_t>(t.bytes.size());
    }
  }
  // A count, 12 bytes per entry and the next-directory pointer, plus every value over 4 bytes
  // stored after it and padded to even. One short tag gives 2 + 12 + 4 = 18; a 5-byte value adds
  // 6.
  static std::size_t ifd_size(const std::vector<Tag>& tags) {
    std::size_t size = 2 + 12 * tags.size() + 4;
    for (const auto& t : tags)
      if (value_size(t) > 4) size += (value_size(t) + 1) & ~std::size_t{1};
    return size;
  }
  void put_value(Bytes& out, std::size_t at, const Tag& t) const {
    for (std::size_t i = 0; i < t.numbers.size(); ++i) {
      if (t.type == 3)
        u16(out, at + 2 * i, t.numbers[i]);
      else
        u32(out, at + 4 * i, t.numbers[i]);
    }
    if (t.type != 3 && t.type != 4 && t.type != 5) std::memcpy(out.data() + at, t.bytes.data(), t.bytes.size());
  }
  // Writes a directory (sorted by tag) and its values at `at`.
  void put_ifd(Bytes& out, std::size_t at, std::vector<Tag> tags, std::uint32_t next) const {
    // TIFF readers expect entries in ascending tag order, so callers may pass tags in any order.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    u16(out, at, static_cast<std::uint32_t>(tags.size()));
    // Out-of-line values start right after the next pointer, matching the space ifd_size reserved.
    std::size_t data = at + 2 + 12 * tags.size() + 4;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const std::size_t e = at + 2 + 12 * i;
      u16(out, e, tags[i].tag);
      u16(out, e + 2, tags[i].type);
      u32(out, e + 4, count(tags[i]));
      // Values of up to 4 bytes sit in the entry's own offset field.
      if (value_size(tags[i]) <= 4) {
        put_value(out, e + 8, tags[i]);
      } else {
        u32(out, e + 8, static_cast<std::uint32_t>(data));
        put_value(out, data, tags[i]);
        data += (value_size(tags[i]) + 1) & ~std::size_t{1};
      }
    }
    u32(out, at + 2 + 12 * tags.size(), next);
  }

 private:
  bool big_;
};

}  // namespace

Bytes exif_block(ExifSpec spec) {
  TiffWriter w(spec.big_endian);
  // Sizes with the pointer tags in place, then offsets.
  if (!spec.exif.empty()) spec.main.push_back(long_tag(34665, 0));
  if (!spec.gps.empty()) spec.main.push_back(long_tag(34853, 0));
  std::vector<Tag> ifd1;
  if (!spec.thumbnail.empty()) {
    ifd1 = {long_tag(513, 0), long_tag(514, static_cast<std::uint32_t>(spec.thumbnail.size())), short_tag(259, 6)};
  }
  // The 8-byte header comes first. For orientation_exif's single tag the block is 8 + 18 = 26
  // bytes, 32 with the prefix.
  std::size_t at = 8;
  const std::size_t main_at = at;
  at += TiffWriter::ifd_size(spec.main);
  const std::size_t exif_at = at;
  if (!spec.exif.empty()) at += TiffWriter::ifd_size(spec.exif);
  const std::size_t gps_at = at;
  if (!spec.gps.empty()) at += TiffWriter::ifd_size(spec.gps);
  const std::size_t ifd1_at = at;
  if (!ifd1.empty()) at += TiffWriter::ifd_size(ifd1);
  const std::size_t thumb_at = at;
  at += spec.thumbnail.size();
  // Each directory's position is known only after every size above it has been summed, so the
  // placeholders are filled in here.
  for (auto& t : spec.main) {
    if (t.tag == 34665) t.numbers = {static_cast<std::uint32_t>(exif_at)};
    if (t.tag == 34853) t.numbers = {static_cast<std::uint32_t>(gps_at)};
  }
  if (!ifd1.empty()) ifd1[0].numbers = {static_cast<std::uint32_t>(thumb_at)};

  Bytes out(at, 0);
  out[0] = out[1] = spec.big_endian ? 'M' : 'I';
  w.u16(out, 2, 42);
  w.u32(out, 4, static_cast<std::uint32_t>(main_at));
  // The main directory's next pointer links to IFD1 when there is a thumbnail, and is 0 otherwise.
  w.put_ifd(out, main_at, spec.main, ifd1.empty() ? 0 : static_cast<std::uint32_t>(ifd1_at));
  if (!spec.exif.empty()) w.put_ifd(out, exif_at, spec.exif, 0);
  if (!spec.gps.empty()) w.put_ifd(out, gps_at, spec.gps, 0);
  if (!ifd1.empty()) w.put_ifd(out, ifd1_at, ifd1, 0);
  std::copy(spec.thumbnail.begin(), spec.thumbnail.end(), out.begin() + static_cast<std::ptrdiff_t>(thumb_at));
  if (spec.prefix) out.insert(out.begin(), {'E', 'x', 'i', 'f', 0, 0});
  return out;
}

Bytes orientation_exif(int orientation, bool with_other_tags) {
  ExifSpec spec;
  spec.main.push_back(short_tag(274, static_cast<std::uint32_t>(orientation)));
  if (with_other_tags) spec.main.push_back(ascii(271, "Brinvale"));
  return exif_block(spec);
}

}  // namespace fathomly::fixtures
