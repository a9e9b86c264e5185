#pragma once
// Photo metadata beyond the EXIF block and the ICC profile: XMP packets,
// IPTC-IIM records and PNG text chunks, as a source holds them and as a
// corrected copy carries them (Exiv2 behind this interface).
//
// Metadata never stops an export: what cannot be read is left out, and what is
// prepared for a copy has been read back successfully before it is handed out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fathomly {

// The most a photo's metadata may cost in memory once read and inflated: its
// EXIF, XMP, IPTC, ICC profile and text chunks together. A source's metadata
// is tens of kilobytes, a large profile a few megabytes; compressed text
// chunks inflate a thousandfold, so without a bound a small file could ask for
// gigabytes. What would go past the bound is left out of the copy.
inline constexpr std::size_t METADATA_LIMIT = std::size_t{32} << 20;

// What is left of METADATA_LIMIT for one photo.
class MetadataBudget {
 public:
  std::size_t left() const { return left_; }
  // Takes `bytes` from what is left when they fit, and says whether they did.
  bool take(std::size_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  std::size_t left_ = METADATA_LIMIT;
};

// One PNG text chunk.
struct TextChunk {
  enum class Kind {
    Text,            // tEXt: Latin-1 keyword and text
    Compressed,      // zTXt: the same, compressed
    International,   // iTXt, text stored as it is
    InternationalZ,  // iTXt, text compressed
  };
  Kind kind = Kind::Text;
  std::string keyword;             // 1 to 79 Latin-1 characters
  std::string text;                // Latin-1 for tEXt and zTXt, UTF-8 for iTXt
  std::string language;            // iTXt only
  std::string translated_keyword;  // iTXt only, UTF-8
  bool operator==(const TextChunk&) const = default;
};

// Metadata as a source's container holds it, before it is prepared for a copy.
struct SourceMetadata {
  std::vector<std::uint8_t> xmp;   // XMP packet (UTF-8 XML)
  std::vector<std::uint8_t> iptc;  // IPTC-IIM datasets, or Photoshop image resources holding them
  std::vector<TextChunk> text;     // PNG text chunks that carry no metadata this module rewrites
};

// What a writer embeds besides the EXIF block and the ICC profile.
struct ExtraMetadata {
  std::string_view xmp;                // XMP packet; empty for none
  std::span<const std::uint8_t> iptc;  // IPTC-IIM datasets; empty for none
  std::span<const TextChunk> text;     // PNG only
};

// The largest XMP packet one JPEG APP1 segment holds (after its 29-byte namespace).
inline constexpr std::size_t JPEG_XMP_LIMIT = 65504;
// The largest IPTC-IIM record set the JPEG writer's one APP13 segment holds.
inline constexpr std::size_t JPEG_IPTC_LIMIT = 65500;

// Whether a PNG text chunk's keyword names one of the metadata carriers this
// module reads and rewrites (XMP, raw EXIF/IPTC/XMP/ICC profiles): such chunks
// are never copied verbatim.
bool is_metadata_carrier(std::string_view keyword);

// The XMP packet for a copy of `width` × `height` upright pixels: every
// orientation property set to 1, the pixel dimension properties present set
// to the written size, embedded thumbnails and the note of an extension that
// is not carried removed. `limit` bounds the serialized packet: the largest
// properties are dropped until it fits. Empty when the packet cannot be read
// or nothing is left.
std::optional<std::string> prepare_xmp(std::span<const std::uint8_t> packet, int width, int height,
                                       std::size_t limit = 0);  // 0: no limit

// The same for an already prepared packet that must fit `limit` bytes.
std::optional<std::string> fit_xmp(std::string_view packet, std::size_t limit);

// The IPTC-IIM datasets for a copy: the datasets of `data` (datasets, or
// Photoshop image resources holding them) that could be read, encoded afresh;
// at most `limit` bytes (0: no limit). Empty when none could be read.
std::optional<std::vector<std::uint8_t>> prepare_iptc(std::span<const std::uint8_t> data, std::size_t limit = 0);

// `iptc` as a Photoshop image resource (8BIM, id 0x0404), padded to even length.
std::vector<std::uint8_t> photoshop_iptc_resource(std::span<const std::uint8_t> iptc);

// Metadata read from the main directory of a TIFF file (its own tags are not an
// EXIF block): an EXIF block ("Exif\0\0" then a TIFF structure) with the
// descriptive tags of the main directory and its Exif and GPS directories,
// Orientation 1 and pixel dimensions `width` × `height`; the XMP packet (tag
// 700) and the IPTC data (tags 33723 and 34377). Unreadable parts are empty.
struct TiffMetadata {
  std::optional<std::vector<std::uint8_t>> exif;
  std::vector<std::uint8_t> xmp;
  std::vector<std::uint8_t> iptc;
};
TiffMetadata read_tiff_metadata(std::span<const std::uint8_t> file, int width, int height);

// What a RAW photo's copy carries: EXIF (capture time, camera, lens, exposure,
// GPS, artist, copyright; no maker notes, no thumbnail, Orientation and
// Software left to the writer), XMP and IPTC, prepared for `width` × `height`
// upright pixels. Empty parts when the file's metadata cannot be read. A
// `lens` name (from the RAW decoder's reading of the maker notes) becomes the
// EXIF LensModel when the file's EXIF has none.
struct CameraMetadata {
  std::optional<std::vector<std::uint8_t>> exif;  // "Exif\0\0" then a TIFF structure
  std::optional<std::string> xmp;
  std::optional<std::vector<std::uint8_t>> iptc;
  bool empty() const { return !exif && !xmp && !iptc; }
};
CameraMetadata read_camera_metadata(std::span<const std::uint8_t> file, int width, int height,
                                    const std::string& lens = {});

// Writes a copy of the TIFF file `from` to `to` (a new file, never replacing
// one) with `metadata` added: EXIF tags into its Exif and GPS directories, XMP
// into tag 700, IPTC into tag 33723. The main directory's own tags (size,
// layout, compression, Software, Orientation, ICC profile) stay as they are.
// Returns false, writing nothing, when the metadata could not be added;
// failures to write `to` are raised.
bool copy_tiff_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to,
                             const CameraMetadata& metadata);

}  // namespace fathomly
