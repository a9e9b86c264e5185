#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/cancel.h"
#include "base/correction.h"
#include "base/image.h"
#include "base/progress.h"
#include "media/photo.h"
#include "media/raw.h"

namespace fathomly {

// Writes the corrected copy of a photo (JPEG or PNG) or RAW photo (16-bit TIFF).
void save_photo(const std::filesystem::path& source, const std::filesystem::path& destination,
                const Correction& correction, const CancelToken& cancel, const Progress& progress);

// A photo's source as its export reads it at full resolution: a developed RAW
// photo, or any other photo with its metadata, at 8 bits or, for a PNG or TIFF
// with 16-bit samples, at 16.
struct SourcePhoto {
  std::variant<Image16, LoadedPhoto, LoadedPhoto16> pixels;
  // The preview frame of an 8-bit photo, thumbnail(photo), when the read was
  // asked for it and made it.
  std::optional<Image8> frame;
  // What LibRaw told of a RAW photo (its lens, for a copy whose EXIF does not
  // name it; damaged data); empty for other photos.
  RawDetails raw;
};

// The part of a RAW photo's export progress, from 0, that its development takes.
inline constexpr double RAW_READ_SHARE = 0.3;

// Reads `source` as save_photo does. A RAW photo's development reports its own
// progress from 0 to 1; a photo is read without progress. With `with_frame`, a
// JPEG comes with its preview frame, made while it decodes where `following`
// says. `seen` hears the size a photo's header declares (never a RAW photo's).
SourcePhoto read_photo(const std::filesystem::path& source, const CancelToken& cancel, const Progress& progress = {},
                       bool with_frame = false, const HeaderSeen& seen = {},
                       Following following = Following::OwnThread);

// save_photo with the source already read by read_photo: the pixels are
// corrected in place and released once written. Progress starts where the
// reading ends (RAW_READ_SHARE for a RAW photo, 0 for a photo).
void save_photo(SourcePhoto photo, const std::filesystem::path& source, const std::filesystem::path& destination,
                const Correction& correction, const CancelToken& cancel, const Progress& progress);

}  // namespace fathomly
