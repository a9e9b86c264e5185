#pragma once
// EXIF blocks built byte by byte, so that the EXIF reader is never checked
// against our own writer.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/photo_files.h"

namespace fathomly::fixtures {

// One directory entry. Values are given as numbers (SHORT, LONG, pairs for
// RATIONAL) or as bytes (ASCII with its NUL, UNDEFINED).
struct Tag {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
  std::vector<std::uint32_t> numbers;
  std::string bytes;
};

inline Tag ascii(std::uint16_t tag, const std::string& text) { return {tag, 2, {}, text + std::string(1, '\0')}; }
inline Tag short_tag(std::uint16_t tag, std::uint32_t value) { return {tag, 3, {value}, {}}; }
inline Tag long_tag(std::uint16_t tag, std::uint32_t value) { return {tag, 4, {value}, {}}; }
inline Tag rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) { return {tag, 5, {num, den}, {}}; }

struct ExifSpec {
  bool big_endian = false;
  bool prefix = true;  // "Exif\0\0" in front
  std::vector<Tag> main;
  std::vector<Tag> exif;  // Exif sub-directory (pointer 34665) when not empty
  std::vector<Tag> gps;   // GPS sub-directory (pointer 34853) when not empty
  Bytes thumbnail;        // a thumbnail directory (IFD1) with 513/514 when not empty
};

// The block as a JPEG's APP1 carries it ("Exif\0\0" first unless
// `prefix` is off), a TIFF header and the directories.
Bytes exif_block(ExifSpec spec);

// Orientation (tag 274) and, unless told otherwise, the camera make.
Bytes orientation_exif(int orientation, bool with_other_tags = true);

}  // namespace fathomly::fixtures
