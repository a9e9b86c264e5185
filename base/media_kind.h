#pragma once
// Which files the application handles and how each is classified.
#include <filesystem>
#include <set>
#include <string>

namespace fathomly {

extern const std::set<std::string> RAW_EXTENSIONS;    // 23 suffixes, lower case, with dot
extern const std::set<std::string> HEIF_EXTENSIONS;   // 4: HEIF and AVIF photos
extern const std::set<std::string> PHOTO_EXTENSIONS;  // 33: ordinary photos, HEIF photos and RAW
extern const std::set<std::string> VIDEO_EXTENSIONS;  // 5
extern const std::set<std::string> SUPPORTED;         // 38: photos and videos

// Text from the last "." of the last path component to its end, when that dot
// is neither the first nor the last character of the name; otherwise "".
std::string suffix_of(const std::filesystem::path& path);
// suffix_of, lower-cased (ASCII).
std::string lower_suffix(const std::filesystem::path& path);

bool is_raw(const std::filesystem::path& path);
bool is_photo(const std::filesystem::path& path);  // true for RAW as well
bool is_heif(const std::filesystem::path& path);
bool is_supported(const std::filesystem::path& path);

// How a file is read: RAW development, photo loading, or (for everything else)
// as a video.
enum class MediaKind { Raw, Photo, Video };

// From the suffix alone, tested in the order RAW, photo, video; file contents
// are never consulted.
MediaKind media_kind(const std::filesystem::path& path);

}  // namespace fathomly
