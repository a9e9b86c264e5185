/*
 * Recognises the engine's temporary entries by their prefix, and moves a finished file into place
 * with a rename that refuses to replace anything. Each failure becomes a message naming only the
 * destination's file name.
 */
#include "engine/work_folder.h"

#include <stdexcept>
#include <system_error>

#include "base/errors.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"

namespace fathomly {

bool is_work_entry(const std::string& name) {
  // rfind at position 0 matches only at the start, so ".photo-x" counts and "x.photo-" does not.
  for (const char* prefix : {PHOTO_WORK_PREFIX, VIDEO_WORK_PREFIX, REPORT_WORK_PREFIX})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

void move_into_place(const std::filesystem::path& file, const std::filesystem::path& destination) {
  const std::string name = platform::to_utf8(destination.filename());
  bool moved = false;
  try {
    moved = platform::rename_no_replace(file, destination);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Could not move " + name + " into place: " + e.code().message() + ".");
  }
  if (!moved) throw FileExistsError("Output already exists: " + name);
}

}  // namespace fathomly
