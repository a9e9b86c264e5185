#pragma once
// Reading and rewriting EXIF blocks (Exiv2).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fathomly {

// The result of reading an EXIF block for a photo that is turned upright.
struct UprightExif {
  // Orientation tag (274) of the main directory; 0 when the tag is absent or unreadable.
  int orientation = 0;
  // The block to carry into a copy of the upright photo: "Exif\0\0", then a TIFF
  // structure in the source's byte order holding the main directory with
  // Orientation 1, without JPEGInterchangeFormat(Length), with the Exif, GPS and
  // Interoperability directories and no thumbnail directory. Empty when no tag
  // is left once an Orientation of 2 to 8 has been taken out.
  std::optional<std::vector<std::uint8_t>> block;
};

// `data` is an EXIF block with or without the "Exif\0\0" prefix. A block that
// cannot be parsed is treated as holding no tags. When Exiv2 rejects part of
// the block (a main directory it will not read, a failure part way through),
// the well-formed leading entries of the main directory are read on their own,
// so its Orientation and the tags before the damage still count.
UprightExif read_exif_for_upright_copy(std::span<const std::uint8_t> data);

// The same for a photo stored `stored_width` × `stored_height` (before it is
// turned): PixelXDimension and PixelYDimension, where the block has them, are
// set to the upright photo's size.
UprightExif read_exif_for_upright_copy(std::span<const std::uint8_t> data, int stored_width, int stored_height);

// The Orientation of an EXIF block (0 when absent or unreadable).
int exif_orientation(std::span<const std::uint8_t> data);

}  // namespace fathomly
