#include "engine/photo_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>

#include "color/curve.h"
#include "color/lattice.h"
#include "media/errors.h"
#include "media/file_bytes.h"
#include "media/jpeg_writer.h"
#include "media/media_kind.h"
#include "media/metadata.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/raw.h"
#include "media/tiff_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>  // AT_FDCWD
#endif

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Rows corrected between two check points: the lattice costs far more per pixel.
constexpr int TABLE_BAND_ROWS = 256;
constexpr int CUBE_BAND_ROWS = 32;
// Progress reached when the correction is done and only the writing remains.
constexpr double CORRECTED = 0.9;
constexpr double RAW_DEVELOPED = 0.3;

std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A new folder ".photo-<random>" in the destination's folder, removed with
// everything in it when this object goes away, whatever happened meanwhile.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& parent) {
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
      const fs::path candidate = parent / (std::string(".photo-") + suffix);
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
      if (ec) break;
    }
    throw std::runtime_error("Could not create a temporary folder in " + utf8(parent) + ": " +
                             (ec ? ec.message() : std::string("every name tried was taken")) + ".");
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

[[noreturn]] void refuse_existing(const fs::path& destination) {
  throw FileExistsError("Output already exists: " + utf8(destination.filename()));
}

// Renames `from` to `to` in the same folder without ever replacing a file that
// appeared at `to` after the existence check: the system refuses atomically
// where it can.
void move_into_place(const fs::path& from, const fs::path& to) {
  const auto failed = [&](int error) {
    throw std::runtime_error("Could not move " + utf8(to.filename()) +
                             " into place: " + std::generic_category().message(error) + ".");
  };
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) refuse_existing(to);
  throw std::runtime_error("Could not move " + utf8(to.filename()) +
                           " into place: " + std::system_category().message(static_cast<int>(error)) + ".");
#else
#if defined(__linux__)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) refuse_existing(to);
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) failed(errno);
#elif defined(__APPLE__)
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return;
  if (errno == EEXIST) refuse_existing(to);
  if (errno != ENOTSUP) failed(errno);
#endif
  // A file system without an exclusive rename: check, then rename.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) refuse_existing(to);
  fs::rename(from, to, ec);
  if (ec) failed(ec.value());
#endif
}

// The channel table or, when the profile calls for it, the lattice.
template <class T>
struct Correction {
  std::optional<Lattice> cube;
  ChannelTable<T> table;

  Correction(const Profile& profile, const Adjustments& adjustments) {
    if (needs_color_cube(profile, adjustments))
      cube = make_recovery_cube(profile, adjustments);
    else
      table = quantize_lut<T>(make_lut(profile, adjustments));
  }
  // While a writer encodes on threads of its own, the lattice keeps to the
  // calling thread (threads = 1), so that correction and encoding share the
  // cores instead of crowding them; 0 uses every core.
  unsigned threads = 0;

  int band_rows() const { return cube ? CUBE_BAND_ROWS : TABLE_BAND_ROWS; }
  void apply(const T* input, T* output, std::size_t pixels) const {
    if (cube)
      apply_cube(input, output, pixels, *cube, threads);
    else
      apply_table(input, output, pixels, table);
  }
};

// Corrects the image in place, band by band, with a check point before and a
// progress report after each band; `finished` hears how many rows are final.
// The correction routines read a pixel's samples before writing its result, so
// input and output may be the same rows.
template <class T>
void correct_in_bands(Image<T>& image, const Correction<T>& correction, double start, const CancelToken& cancel,
                      const Progress& progress, const std::function<void(int)>& finished = {}) {
  const int rows = correction.band_rows();
  const int height = image.height;
  for (int y = 0; y < height; y += rows) {
    check_cancel(cancel);
    const int end = std::min(height, y + rows);
    correction.apply(image.row(y), image.row(y), static_cast<std::size_t>(end - y) * image.width);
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

void save_raw(const fs::path& source, const fs::path& destination, const Profile& profile,
              const Adjustments& adjustments, const CancelToken& cancel, const Progress& progress) {
  Image16 image = load_raw(source, cancel, scaled(progress, 0.0, RAW_DEVELOPED));
  Correction<std::uint16_t> correction(profile, adjustments);
  correction.threads = 1;
  // The TIFF is compressed while the bands are corrected, so its folder exists
  // from the first band on; the corrected rows go to the writer in place.
  TemporaryFolder temporary(folder_of(destination));
  const fs::path output = temporary.path() / destination.filename();
  {
    Tiff16Writer writer(output, image, srgb_icc_profile());
    correct_in_bands(image, correction, RAW_DEVELOPED, cancel, progress,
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
  const CameraMetadata camera = read_camera_metadata(FileBytes(source).bytes(), width, height);
  check_cancel(cancel);
  const fs::path with_metadata = temporary.path() / (".metadata-" + utf8(destination.filename()));
  if (!camera.empty() && copy_tiff_with_metadata(output, with_metadata, camera)) {
    deliver(with_metadata, destination, cancel);
    return;
  }
  deliver(output, destination, cancel);
}

void save_ordinary(const fs::path& source, const fs::path& destination, const Profile& profile,
                   const Adjustments& adjustments, const CancelToken& cancel, const Progress& progress) {
  LoadedPhoto loaded = load_photo(source);
  // Corrected within the loaded image: each pixel depends only on itself, and a
  // second full-size image would cost as much memory again, and its first touch
  // of every page a good part of a large photo's encoding time.
  Image8& photo = loaded.photo;
  Correction<std::uint8_t> correction(profile, adjustments);
  const auto& metadata = loaded.metadata;
  std::span<const std::uint8_t> exif;
  if (metadata.exif)
    exif = *metadata.exif;
  else if (metadata.tiff_exif)
    exif = *metadata.tiff_exif;
  const bool jpeg = suffix_of(destination) == ".jpg";
  if (jpeg && metadata.alpha) throw ValueError("A JPEG file cannot hold an alpha channel.");

  if (jpeg) {
    // The encoder takes each band as soon as it is corrected, so correcting and
    // encoding overlap; its file waits in the temporary folder from the start.
    TemporaryFolder temporary(folder_of(destination));
    const fs::path output = temporary.path() / destination.filename();
    correction.threads = 1;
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
      JpegWriter writer(output, photo, exif, metadata.icc_profile, 95, extra);
      correct_in_bands(photo, correction, 0.0, cancel, progress, [&writer](int rows) { writer.rows_ready(rows); });
      check_cancel(cancel);
      writer.finish();
    }
    deliver(output, destination, cancel);
    return;
  }

  correct_in_bands(photo, correction, 0.0, cancel, progress);
  TemporaryFolder temporary(folder_of(destination));
  const fs::path output = temporary.path() / destination.filename();
  check_cancel(cancel);
  ExtraMetadata extra;
  if (metadata.xmp) extra.xmp = *metadata.xmp;
  if (metadata.iptc) extra.iptc = *metadata.iptc;
  extra.text = metadata.text;
  if (metadata.alpha)  // the source's transparency, unchanged by the correction
    write_png(output, photo, *metadata.alpha, exif, metadata.icc_profile, 4, extra);
  else
    write_png(output, photo, exif, metadata.icc_profile, 4, extra);
  deliver(output, destination, cancel);
}

}  // namespace

void save_photo(const std::filesystem::path& source, const std::filesystem::path& destination, const Profile& profile,
                const Adjustments& adjustments, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  if (is_raw(source))
    save_raw(source, destination, profile, adjustments, cancel, progress);
  else
    save_ordinary(source, destination, profile, adjustments, cancel, progress);
  report(progress, 1.0, "Photo saved");
}

}  // namespace fathomly
