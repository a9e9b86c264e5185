#include "engine/pipeline.h"

#include <system_error>
#include <utility>

#include "engine/assessment.h"
#include "media/media_kind.h"
#include "media/photo.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// What the assessment of a 16-bit photo sees: its samples reduced to 8 bits,
// as the preview's read reduces them.
LoadedPhoto narrowed(const LoadedPhoto16& deep) {
  LoadedPhoto out;
  out.photo = reduce_to_8_bits(deep.photo);
  if (deep.alpha) out.metadata.alpha = reduce_to_8_bits(*deep.alpha);
  return out;
}

}  // namespace

std::size_t decoded_bytes(const FileRead& read) {
  if (!read.photo) return 0;
  const auto bytes = [](const auto& image) { return image.data.size() * sizeof(image.data[0]); };
  const auto& pixels = read.photo->pixels;
  if (const auto* developed = std::get_if<Image16>(&pixels)) return bytes(*developed);
  if (const auto* deep = std::get_if<LoadedPhoto16>(&pixels)) return bytes(deep->photo);
  return bytes(std::get<LoadedPhoto>(pixels).photo);
}

FileRead read_for_conversion(const fs::path& file, const AnalysisPtr& cached, const CancelToken& cancel) {
  FileRead read;
  const Progress record = [&read](double fraction, const std::string& text) {
    read.messages.push_back({fraction, text});
  };
  try {
    check_cancel(cancel);
    if (media_kind(file) == MediaKind::Video) {
      if (!cached) read.assessment = std::make_shared<const Analysis>(assess_file(file, cancel, record));
      return read;
    }
    SourcePhoto photo = read_photo(file, cancel, record, !cached);
    if (!cached) {
      if (const auto* developed = std::get_if<Image16>(&photo.pixels))
        read.assessment = std::make_shared<const Analysis>(assess_raw(*developed));
      else if (const auto* deep = std::get_if<LoadedPhoto16>(&photo.pixels))
        read.assessment = std::make_shared<const Analysis>(assess_photo(narrowed(*deep)));
      else if (photo.frame)
        read.assessment = std::make_shared<const Analysis>(
            assess_photo(std::get<LoadedPhoto>(photo.pixels), std::move(*photo.frame)));
      else
        read.assessment = std::make_shared<const Analysis>(assess_photo(std::get<LoadedPhoto>(photo.pixels)));
    }
    read.photo = std::move(photo);
  } catch (...) {
    read.assessment.reset();
    read.photo.reset();
    read.failure = std::current_exception();
  }
  return read;
}

StartedRead::StartedRead(const fs::path& file, AnalysisPtr cached, const CancelToken& cancel, bool ahead)
    : cached_(std::move(cached)) {
  auto read = [file, cached = cached_, &cancel] { return read_for_conversion(file, cached, cancel); };
  if (ahead) {
    try {
      result_ = std::async(std::launch::async, read);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the read runs when it is taken, as one at a time.
    }
  }
  result_ = std::async(std::launch::deferred, std::move(read));
}

}  // namespace fathomly
