/*
 * Reads one file for its conversion: a photo or RAW photo becomes full-resolution pixels and, when
 * no assessment was cached, is assessed from those same pixels, while a video is only assessed.
 * Any failure, cancellation included, is caught and stored in the FileRead, so the read itself
 * never throws. StartedRead runs that read either ahead on an async thread or deferred until
 * take(). While a read runs ahead, a shared Header lets the caller wait for the byte size the
 * photo's header declares before the whole read finishes.
 */
#include "engine/pipeline.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/media_kind.h"
#include "engine/assessment.h"
#include "media/photo.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// What the assessment of a 16-bit photo sees: its samples reduced to 8 bits,
// as the preview's read reduces them.
LoadedPhoto narrowed(const LoadedPhoto16& deep) {
  // Only the pixels and alpha are carried over; the assessment is given no other metadata.
  LoadedPhoto out;
  out.photo = reduce_to_8_bits(deep.photo);
  out.reduced = true;
  if (deep.alpha) out.metadata.alpha = reduce_to_8_bits(*deep.alpha);
  return out;
}

}  // namespace

// Counts the held vector's elements times their width, so 16-bit pixels weigh twice as much per
// sample as 8-bit ones.
std::size_t decoded_bytes(const FileRead& read) {
  if (!read.photo) return 0;
  const auto bytes = [](const auto& image) { return image.data.size() * sizeof(image.data[0]); };
  const auto& pixels = read.photo->pixels;
  if (const auto* developed = std::get_if<Image16>(&pixels)) return bytes(*developed);
  if (const auto* deep = std::get_if<LoadedPhoto16>(&pixels)) return bytes(deep->photo);
  return bytes(std::get<LoadedPhoto>(pixels).photo);
}

FileRead read_for_conversion(const fs::path& file, const AnalysisPtr& cached, const CancelToken& cancel,
                             const HeaderSeen& seen, Following following) {
  FileRead read;
  // Progress is recorded, not reported, so a read on another thread touches no shared progress;
  // the caller replays the messages in order.
  const Progress record = [&read](double fraction, const std::string& text) {
    read.messages.push_back({fraction, text});
  };
  try {
    check_cancel(cancel);
    if (media_kind(file) == MediaKind::Video) {
      if (!cached) read.assessment = std::make_shared<const Analysis>(assess_file(file, cancel, record));
      return read;
    }
    // The preview frame is asked for only when an assessment will be made from it.
    SourcePhoto photo = read_photo(file, cancel, record, !cached, seen, following);
    if (!cached) {
      if (const auto* developed = std::get_if<Image16>(&photo.pixels))
        read.assessment = std::make_shared<const Analysis>(assess_raw(*developed, photo.raw));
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
    // A failed read keeps neither a partial assessment nor pixels.
    read.assessment.reset();
    read.photo.reset();
    read.failure = std::current_exception();
  }
  return read;
}

// What a read running ahead has learnt from its photo's header.
struct StartedRead::Header {
  std::mutex mutex;
  std::condition_variable known_cv;
  bool known = false;
  std::size_t bytes = 0;

  // The first value given stands.
  void tell(std::size_t value) {
    {
      const std::lock_guard lock(mutex);
      // The end-of-read tell(0) must not overwrite a size already declared.
      if (known) return;
      known = true;
      bytes = value;
    }
    known_cv.notify_all();
  }
};

StartedRead::StartedRead(const fs::path& file, AnalysisPtr cached, const CancelToken& cancel, bool ahead,
                         Following following)
    : cached_(std::move(cached)) {
  if (ahead) {
    auto header = std::make_shared<Header>();
    auto read = [file, cached = cached_, &cancel, header, following] {
      const HeaderSeen seen = [&header](long long width, long long height) {
        // 2^20 × 2^20 × 8 bytes is 2^43, which fits in size_t; a 4000 × 3000 header gives
        // 96,000,000 bytes.
        constexpr long long kLongestSide = 1 << 20;  // keeps the product below 2^43
        // A nonsensical size is ignored, leaving the final tell(0) to release the waiters.
        if (width <= 0 || height <= 0) return;
        header->tell(width > kLongestSide || height > kLongestSide
                         ? SIZE_MAX
                         : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 8);
      };
      // Nothing declared, or the read failed first: the waiting ends all the same.
      struct TellAtEnd {
        Header& header;
        ~TellAtEnd() { header.tell(0); }
      } at_end{*header};
      return read_for_conversion(file, cached, cancel, seen, following);
    };
    try {
      // header_ is set only once the thread exists, so a deferred read keeps it null and
      // declared_bytes returns 0. The token is captured by reference and must outlive the read.
      result_ = std::async(std::launch::async, std::move(read));
      header_ = std::move(header);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the read runs when it is taken, as one at a time.
    }
  }
  result_ = std::async(std::launch::deferred,
                       [file, cached = cached_, &cancel] { return read_for_conversion(file, cached, cancel); });
}

std::size_t StartedRead::declared_bytes() const {
  if (!header_) return 0;
  std::unique_lock lock(header_->mutex);
  // The predicate covers a tell that came before this wait began.
  header_->known_cv.wait(lock, [this] { return header_->known; });
  return header_->bytes;
}

}  // namespace fathomly
