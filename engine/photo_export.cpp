#include "engine/photo_export.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/errors.h"
#include "base/media_kind.h"
#include "color/corrector.h"
#include "engine/work_folder.h"
#include "media/file_bytes.h"
#include "media/jpeg_writer.h"
#include "media/metadata.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/tiff_writer.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

constexpr int TABLE_BAND_ROWS = 256;
constexpr int CUBE_BAND_ROWS = 32;
// Progress reached when the correction is done and only the writing remains.
constexpr double CORRECTED = 0.9;
constexpr double RAW_DEVELOPED = RAW_READ_SHARE;

[[noreturn]] void refuse_existing(const fs::path& destination) {
  throw FileExistsError("Output already exists: " + platform::to_utf8(destination.filename()));
}

// Rows corrected between two check points: the lattice costs far more per pixel.
template <class T>
int band_rows(const Corrector<T>& corrector) {
  return corrector.uses_lattice() ? CUBE_BAND_ROWS : TABLE_BAND_ROWS;
}

// Corrects the image in place, band by band, with a check point before and a
// progress report after each band; `finished` hears how many rows are final.
// The correction routines read a pixel's samples before writing its result, so
// input and output may be the same rows.
template <class T>
void correct_in_bands(Image<T>& image, const Corrector<T>& corrector, double start, const CancelToken& cancel,
                      const Progress& progress, const std::function<void(int)>& finished = {}) {
  const int rows = band_rows(corrector);
  const int height = image.height;
  for (int y = 0; y < height; y += rows) {
    check_cancel(cancel);
    const int end = std::min(height, y + rows);
    corrector(image.row(y), image.row(y), static_cast<std::size_t>(end - y) * image.width);
    if (finished) finished(end);
    report(progress, std::min(CORRECTED, start + static_cast<double>(y + rows) / height * (CORRECTED - start)),
           "Correcting photo");
  }
}

fs::path folder_of(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Steps 8 to 10 of every export: the written file goes to the destination
// unless one appeared meanwhile.
void deliver(const fs::path& written, const fs::path& destination, const CancelToken& cancel) {
  check_cancel(cancel);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination, ec))) refuse_existing(destination);
  move_into_place(written, destination);
}

void save_raw(Image16 image, const std::string& lens, const fs::path& source, const fs::path& destination,
              const Correction& correction, const CancelToken& cancel, const Progress& progress) {
  const Corrector<std::uint16_t> corrector(correction, 1);
  // The TIFF is compressed while the bands are corrected, so its folder exists
  // from the first band on; the corrected rows go to the writer in place.
  WorkFolder temporary(folder_of(destination), PHOTO_WORK_PREFIX);
  const fs::path output = temporary.path() / destination.filename();
  {
    Tiff16Writer writer(output, image, srgb_icc_profile());
    correct_in_bands(image, corrector, RAW_DEVELOPED, cancel, progress,
                     [&writer](int rows) { writer.rows_ready(rows); });
    check_cancel(cancel);
    report(progress, CORRECTED, "Saving 16-bit TIFF");
    check_cancel(cancel);
    writer.finish();
  }
  const int width = image.width, height = image.height;
  image = Image16();  // the file holds the pixels now
  check_cancel(cancel);
  // The camera's metadata joins the finished file in a copy beside it; when
  // it cannot be added, the file goes out as the writer made it.
  const CameraMetadata camera = read_camera_metadata(FileBytes(source).bytes(), width, height, lens);
  check_cancel(cancel);
  fs::path metadata_name = ".metadata-";
  metadata_name += destination.filename();
  const fs::path with_metadata = temporary.path() / metadata_name;
  if (!camera.empty() && copy_tiff_with_metadata(output, with_metadata, camera)) {
    deliver(with_metadata, destination, cancel);
    return;
  }
  deliver(output, destination, cancel);
}

// The EXIF block a copy carries: the container's, or one made from a TIFF's own tags.
std::span<const std::uint8_t> exif_of(const PhotoMetadata& metadata) {
  if (metadata.exif) return *metadata.exif;
  if (metadata.tiff_exif) return *metadata.tiff_exif;
  return {};
}

// The corrected copy as a PNG at the photo's own sample width, with the
// source's transparency unchanged by the correction.
template <class T>
void save_png(Image<T>& photo, const std::optional<Image<T>>& alpha, const PhotoMetadata& metadata,
              const fs::path& destination, const Correction& correction, const CancelToken& cancel,
              const Progress& progress) {
  const Corrector<T> corrector(correction, 0);
  correct_in_bands(photo, corrector, 0.0, cancel, progress);
  WorkFolder temporary(folder_of(destination), PHOTO_WORK_PREFIX);
  const fs::path output = temporary.path() / destination.filename();
  check_cancel(cancel);
  ExtraMetadata extra;
  if (metadata.xmp) extra.xmp = *metadata.xmp;
  if (metadata.iptc) extra.iptc = *metadata.iptc;
  extra.text = metadata.text;
  if (alpha)
    write_png(output, photo, *alpha, exif_of(metadata), metadata.icc_profile, 4, extra);
  else
    write_png(output, photo, exif_of(metadata), metadata.icc_profile, 4, extra);
  deliver(output, destination, cancel);
}

// A PNG keeps 16-bit samples at their depth, corrected with the 16-bit table
// or lattice; a JPEG has 8-bit samples.
void save_deep(LoadedPhoto16 deep, const fs::path& destination, const Correction& correction, const CancelToken& cancel,
               const Progress& progress) {
  save_png(deep.photo, deep.alpha, deep.metadata, destination, correction, cancel, progress);
}

void save_ordinary(LoadedPhoto loaded, const fs::path& destination, const Correction& correction,
                   const CancelToken& cancel, const Progress& progress) {
  const bool jpeg = suffix_of(destination) == ".jpg";
  if (!jpeg) {
    // Corrected within the loaded image: each pixel depends only on itself,
    // and a second full-size image would cost as much memory again.
    save_png(loaded.photo, loaded.metadata.alpha, loaded.metadata, destination, correction, cancel, progress);
    return;
  }

  // Corrected within the loaded image: each pixel depends only on itself, and a
  // second full-size image would cost as much memory again, and its first touch
  // of every page a good part of a large photo's encoding time.
  Image8& photo = loaded.photo;
  const Corrector<std::uint8_t> corrector(correction, 1);
  const auto& metadata = loaded.metadata;
  if (metadata.alpha) throw ValueError("A JPEG file cannot hold an alpha channel.");

  // The encoder takes each band as soon as it is corrected, so correcting and
  // encoding overlap; its file waits in the temporary folder from the start.
  WorkFolder temporary(folder_of(destination), PHOTO_WORK_PREFIX);
  const fs::path output = temporary.path() / destination.filename();
  // A JPEG holds one XMP segment and one IPTC segment; what does not fit is trimmed.
  std::optional<std::string> xmp;
  if (metadata.xmp) xmp = fit_xmp(*metadata.xmp, JPEG_XMP_LIMIT);
  std::optional<std::vector<std::uint8_t>> iptc;
  if (metadata.iptc)
    iptc = metadata.iptc->size() <= JPEG_IPTC_LIMIT ? metadata.iptc : prepare_iptc(*metadata.iptc, JPEG_IPTC_LIMIT);
  ExtraMetadata extra;
  if (xmp) extra.xmp = *xmp;
  if (iptc) extra.iptc = *iptc;
  {
    JpegWriter writer(output, photo, exif_of(metadata), metadata.icc_profile, 95, extra);
    correct_in_bands(photo, corrector, 0.0, cancel, progress, [&writer](int rows) { writer.rows_ready(rows); });
    check_cancel(cancel);
    writer.finish();
  }
  deliver(output, destination, cancel);
}

}  // namespace

void save_photo(const std::filesystem::path& source, const std::filesystem::path& destination,
                const Correction& correction, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  SourcePhoto photo = read_photo(source, cancel, scaled(progress, 0.0, RAW_DEVELOPED));
  save_photo(std::move(photo), source, destination, correction, cancel, progress);
}

SourcePhoto read_photo(const std::filesystem::path& source, const CancelToken& cancel, const Progress& progress,
                       bool with_frame, const HeaderSeen& seen, Following following) {
  check_cancel(cancel);
  if (is_raw(source)) {
    RawDetails details;
    Image16 developed = load_raw(source, cancel, progress, &details);
    return SourcePhoto{std::move(developed), std::nullopt, std::move(details)};
  }
  // A JPEG's copy is a JPEG, with 8-bit samples; every other photo's is a PNG
  // at the source's own sample width.
  const std::string suffix = lower_suffix(source);
  if (suffix == ".jpg" || suffix == ".jpeg") {
    if (!with_frame) return SourcePhoto{load_photo(source, seen), std::nullopt, {}};
    FramedPhoto framed = load_photo_and_frame(source, 720, seen, following);
    return SourcePhoto{std::move(framed.loaded), std::move(framed.frame), {}};
  }
  return std::visit(
      [](auto&& loaded) {
        return SourcePhoto{std::move(loaded), std::nullopt, {}};
      },
      load_photo_at_depth(source, seen));
}

void save_photo(SourcePhoto photo, const std::filesystem::path& source, const std::filesystem::path& destination,
                const Correction& correction, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  if (auto* developed = std::get_if<Image16>(&photo.pixels))
    save_raw(std::move(*developed), photo.raw.lens, source, destination, correction, cancel, progress);
  else if (auto* deep = std::get_if<LoadedPhoto16>(&photo.pixels))
    save_deep(std::move(*deep), destination, correction, cancel, progress);
  else
    save_ordinary(std::move(std::get<LoadedPhoto>(photo.pixels)), destination, correction, cancel, progress);
  report(progress, 1.0, "Photo saved");
}

}  // namespace fathomly
