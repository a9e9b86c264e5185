/*
 * Classifies paths by their file suffix alone. The suffix is lower-cased and looked up in fixed
 * suffix sets: the photo set takes in the HEIF and RAW sets, and the supported set adds the
 * videos. Any suffix that is neither RAW nor photo, unsupported ones included, falls through to
 * video.
 */
#include "base/media_kind.h"

#include <algorithm>

#include "platform/utf8_path.h"

namespace fathomly {

const std::set<std::string> RAW_EXTENSIONS = {".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".fff",
                                              ".iiq", ".kdc", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef",
                                              ".raf", ".rw2", ".rwl", ".sr2", ".srf", ".srw", ".x3f"};

const std::set<std::string> HEIF_EXTENSIONS = {".avif", ".heic", ".heif", ".hif"};

// Built from the two sets above, which as namespace-scope objects of this file are initialized
// first, in order of definition.
const std::set<std::string> PHOTO_EXTENSIONS = [] {
  std::set<std::string> s = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};
  s.insert(HEIF_EXTENSIONS.begin(), HEIF_EXTENSIONS.end());
  s.insert(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end());
  return s;
}();

const std::set<std::string> VIDEO_EXTENSIONS = {".avi", ".m4v", ".mkv", ".mov", ".mp4"};

const std::set<std::string> SUPPORTED = [] {
  std::set<std::string> s = PHOTO_EXTENSIONS;
  s.insert(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end());
  return s;
}();

std::string suffix_of(const std::filesystem::path& path) {
  const std::string name = platform::to_utf8(path.filename());
  const auto dot = name.rfind('.');
  // Examples: ".profile" and "photo." give "", "clip.tar.mov" gives ".mov".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

std::string lower_suffix(const std::filesystem::path& path) {
  std::string s = suffix_of(path);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return s;
}

bool is_raw(const std::filesystem::path& path) { return RAW_EXTENSIONS.count(lower_suffix(path)) > 0; }
bool is_photo(const std::filesystem::path& path) { return PHOTO_EXTENSIONS.count(lower_suffix(path)) > 0; }
bool is_heif(const std::filesystem::path& path) { return HEIF_EXTENSIONS.count(lower_suffix(path)) > 0; }
bool is_supported(const std::filesystem::path& path) { return SUPPORTED.count(lower_suffix(path)) > 0; }

MediaKind media_kind(const std::filesystem::path& path) {
  if (is_raw(path)) return MediaKind::Raw;
  if (is_photo(path)) return MediaKind::Photo;
  return MediaKind::Video;
}

}  // namespace fathomly
