#pragma once
// DNG files with a lossless-JPEG compressed sensor image, as most cameras and
// converters write them, made here because libtiff cannot encode lossless JPEG.
#include <cstddef>
#include <filesystem>

namespace fathomly::testing {

// How the compressed data of a lossless DNG is spoiled after writing.
enum class DngDamage {
  None,
  // A stray JPEG marker in the middle of the entropy-coded data, as a bit
  // flip or a bad sector leaves it: the decoder loses its place there and
  // carries on with the rest.
  StrayMarker,
  // A run of scrambled bytes in the middle of the entropy-coded data: the
  // decoder reads nonsense differences there, some beyond the sample depth.
  Scrambled,
};

// Writes a width x height 16-bit RGGB DNG (even sizes, at least 16 x 16)
// whose one strip is lossless JPEG (predictor 1), with a smooth gradient
// scene. Returns the offset of the compressed data in the file.
std::size_t write_lossless_dng(const std::filesystem::path& path, int width, int height,
                               DngDamage damage = DngDamage::None);

}  // namespace fathomly::testing
