#pragma once
// Reading ordinary photos (JPEG, PNG, TIFF, WebP, HEIF and AVIF) into upright 8-bit sRGB.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "base/image.h"
#include "media/metadata.h"
#include "media/thumbnail.h"

namespace fathomly {

// What the export carries into the corrected copy.
struct PhotoMetadata {
  std::optional<std::vector<std::uint8_t>> exif;  // rewritten EXIF block, starting "Exif\0\0"
  std::vector<std::uint8_t> icc_profile;          // serialized built-in sRGB profile, always present
  std::optional<Image8> alpha;                    // 1 channel, photo's size; 0 transparent, 255 opaque
  // EXIF made from a TIFF source's own tags (which are not `exif`): its
  // descriptive main-directory tags and Exif and GPS directories, Orientation 1.
  // A copy carries it when there is no `exif`.
  std::optional<std::vector<std::uint8_t>> tiff_exif;
  // The source's XMP packet prepared for the upright copy (orientation 1,
  // pixel dimensions of the photo, no thumbnail), when it had a readable one.
  std::optional<std::string> xmp;
  // The source's IPTC-IIM datasets that could be read, encoded afresh.
  std::optional<std::vector<std::uint8_t>> iptc;
  // A PNG source's text chunks, other than the metadata carriers above.
  std::vector<TextChunk> text;
};

struct LoadedPhoto {
  Image8 photo;  // upright RGB, 3 channels
  PhotoMetadata metadata;
  // The file stores more than 8 bits per sample, reduced to 8 here.
  bool reduced = false;
};

// A photo whose file stores more than 8 bits per sample (16-bit PNG and TIFF,
// 10- and 12-bit HEIF), at 16 bits.
struct LoadedPhoto16 {
  Image16 photo;                 // upright RGB, 3 channels
  std::optional<Image16> alpha;  // 1 channel, photo's size; 0 transparent, 65535 opaque
  PhotoMetadata metadata;        // its `alpha` is left empty
};

using PhotoAtDepth = std::variant<LoadedPhoto, LoadedPhoto16>;

// Hears the width and height a photo's header declares, before its body is
// read and decoded; not called when the header does not say where they can be
// found without decoding. Called on the loading thread.
using HeaderSeen = std::function<void(long long width, long long height)>;

// 16-bit samples reduced to 8 bits, rounded to the nearest (v / 257): 65535
// gives 255, 128 gives 0.
Image8 reduce_to_8_bits(const Image16& image);

// The first step of every load above, alone: the file is opened (a FIFO,
// socket or device is refused without blocking), its first bytes tell its
// format, and the size its header declares, where it declares one, is checked
// against what this version opens. Reads a few bytes, never the body. Fails as
// the loads do: ValueError "The file is empty." for an empty file, the
// unsupported-format sentence for other content, the size refusal, or the
// system's failure.
void check_photo_header(const std::filesystem::path& path);

// Full-resolution load. Fails with the refusal texts of the photo loader, the
// decoders' own errors or the system's. Samples of 16 bits are rounded to the
// nearest 8-bit value (v / 257), alpha included.
LoadedPhoto load_photo(const std::filesystem::path& path, const HeaderSeen& seen = {});

// The same load, keeping the depth the export keeps: a LoadedPhoto16 for a
// 16-bit PNG or TIFF or a 10- or 12-bit HEIF, converted to sRGB at 16 bits; a
// LoadedPhoto otherwise.
PhotoAtDepth load_photo_at_depth(const std::filesystem::path& path, const HeaderSeen& seen = {});

// Same steps as load_photo (16-bit samples reduced), but a JPEG may be decoded with DCT scaling to the
// smallest scale that keeps both sides at least twice the preview's target
// size; `thumbnail(result.photo, edge)` then gives the preview frame, and
// `alpha`, when present, has the returned photo's size; what a copy alone needs
// (`tiff_exif`, `xmp`, `iptc`, `text`) is left empty. Other formats return
// the full-resolution load.
LoadedPhoto load_photo_for_preview(const std::filesystem::path& path, int edge = 720);

// A photo loaded for its export together with its preview frame,
// thumbnail(loaded.photo, edge).
struct FramedPhoto {
  LoadedPhoto loaded;
  Image8 frame;
};

// load_photo and the preview frame of what it loads. A JPEG whose decoded rows
// are the photo as they stand (no profile to convert them through, no
// orientation that moves them) has its frame made while it decodes, where
// `following` says; any other photo's is made after the load.
FramedPhoto load_photo_and_frame(const std::filesystem::path& path, int edge = 720, const HeaderSeen& seen = {},
                                 Following following = Following::OwnThread);

// The serialized built-in sRGB ICC profile of Little CMS.
const std::vector<std::uint8_t>& srgb_icc_profile();

}  // namespace fathomly
