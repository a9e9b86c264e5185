#include "engine/destination.h"

#include <iterator>
#include <optional>

#include "base/errors.h"
#include "base/media_kind.h"
#include "branding/branding.h"
#include "engine/report.h"
#include "platform/links.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

std::string destination_extension(const fs::path& source, const Analysis& analysis) {
  if (analysis.video) return ".mp4";
  if (media_kind(source) == MediaKind::Raw) return ".tif";
  const std::string suffix = lower_suffix(source);
  if (suffix == ".jpg" || suffix == ".jpeg") return ".jpg";
  // A HEIF photo's copy is a JPEG, unless it keeps deeper samples or transparency.
  if (is_heif(source)) return analysis.needs_png ? ".png" : ".jpg";
  return ".png";
}

namespace {

fs::path normal_folder(const fs::path& folder) {
  fs::path p = fs::absolute(folder.empty() ? fs::path(".") : folder).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // drop a trailing separator
  return p;
}

// `folder` relative to `base` ("" for the same folder), or nothing when it lies outside.
std::optional<fs::path> relative_inside(const fs::path& folder, const fs::path& base) {
  const fs::path relative = normal_folder(folder).lexically_relative(normal_folder(base));
  if (relative.empty()) return std::nullopt;  // different roots
  if (relative == ".") return fs::path();
  if (*relative.begin() == "..") return std::nullopt;
  return relative;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The copies' folder for a source subfolder: the same, unless its first part
// bears a name the output folder keeps for itself (in any letter case, as
// Windows and macOS compare names), which then gets RESERVED_SUFFIX.
fs::path copies_folder(const fs::path& subfolder) {
  if (subfolder.empty()) return subfolder;
  const std::string first = platform::to_utf8(*subfolder.begin());
  const std::string folded = ascii_lower(first);
  if (folded != REPORT_NAME && folded != ascii_lower(OUTPUT_MARKER)) return subfolder;
  fs::path out = platform::path_from_utf8(first + RESERVED_SUFFIX);
  for (auto part = std::next(subfolder.begin()); part != subfolder.end(); ++part) out /= *part;
  return out;
}

}  // namespace

fs::path destination_path(const fs::path& source, const fs::path& source_folder, const fs::path& output_folder,
                          const Analysis& analysis) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") throw ValueError("Not a file: " + platform::to_utf8(source));
  std::optional<fs::path> subfolder = relative_inside(source.parent_path(), source_folder);
  if (!subfolder) {
    // The same folder may be named through a link on one side only.
    subfolder = relative_inside(platform::resolve_links(fs::absolute(source).parent_path()),
                                platform::resolve_links(source_folder));
  }
  // Inside by its name, and inside once every link is resolved: a folder on
  // the way that is a link to elsewhere does not bring its files in.
  if (!subfolder || !relative_inside(platform::resolve_links(fs::absolute(source).parent_path()),
                                     platform::resolve_links(source_folder)))
    throw ValueError("The file " + platform::to_utf8(source) + " is not inside the source folder " +
                     platform::to_utf8(source_folder) + ".");
  fs::path corrected = name;
  corrected += ".corrected" + destination_extension(source, analysis);
  return output_folder / copies_folder(*subfolder) / corrected;
}

}  // namespace fathomly
