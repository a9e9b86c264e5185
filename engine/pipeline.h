#pragma once
// The reading stage of a conversion. A file's read gives the stage that
// corrects and writes it the photo's full-resolution pixels and, when the
// file's assessment was not cached, the assessment made from that same read:
// no file is decoded twice in one conversion.
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "engine/analysis.h"
#include "engine/photo_export.h"

namespace fathomly {

// One progress report of a read, in the read's own range of 0 to 1.
struct ReadMessage {
  double fraction = 0;
  std::string text;
};

// What one file's read gave.
struct FileRead {
  // Made from this read when no cached assessment was given; empty otherwise
  // and after a failure.
  AnalysisPtr assessment;
  // A photo's or RAW photo's pixels for its export; empty for a video and
  // after a failure.
  std::optional<SourcePhoto> photo;
  // What the read reported, in order, up to its end or its failure.
  std::vector<ReadMessage> messages;
  // The read's failure (Cancelled included), or null.
  std::exception_ptr failure;
};

// The bytes of the decoded pixels a read holds; 0 for a video or a failure.
std::size_t decoded_bytes(const FileRead& read);

// Reads `file` for its conversion, never raising: a photo or RAW photo is read
// at full resolution and, without `cached`, assessed from those pixels; a video
// is only assessed (sampled), and only without `cached`. Safe to run on a thread
// of its own: it touches no shared state but the token, which it polls, and
// `seen`, which hears the size a photo's header declares. `following` is where
// a JPEG's preview frame is scaled while it decodes.
FileRead read_for_conversion(const std::filesystem::path& file, const AnalysisPtr& cached, const CancelToken& cancel,
                             const HeaderSeen& seen = {}, Following following = Following::OwnThread);

// A read started for the conversion loop: on a thread of its own when it runs
// ahead of the file being written, otherwise on the caller's thread when it is
// taken. Destroying an unfinished read waits for its thread, which stops at its
// next check point once the token is set.
class StartedRead {
 public:
  StartedRead() = default;
  // `following`: where a read running ahead scales a JPEG's preview frame
  // (a read that runs when taken scales it on a thread of its own).
  StartedRead(const std::filesystem::path& file, AnalysisPtr cached, const CancelToken& cancel, bool ahead,
              Following following = Following::OwnThread);
  // A read that cannot start: the file's status could not be taken.
  explicit StartedRead(std::exception_ptr failure) : failure_(std::move(failure)) {}

  // The failure that kept the read from starting, or null.
  const std::exception_ptr& failure() const { return failure_; }
  // The cached assessment the read was started with, or null.
  const AnalysisPtr& cached() const { return cached_; }
  // Waits for the read (or runs it) and returns what it gave; once only.
  FileRead take() { return result_.get(); }

  // For a read running ahead: waits until it has seen its photo's header, or
  // ended, and returns the most bytes the declared size decodes to (four
  // 16-bit samples a pixel); SIZE_MAX for a header that declares more than
  // a million pixels a side. 0 when nothing was declared (a RAW photo, a
  // video, a failure) and for a read that runs when taken.
  std::size_t declared_bytes() const;

 private:
  struct Header;
  std::exception_ptr failure_;
  AnalysisPtr cached_;
  std::future<FileRead> result_;
  std::shared_ptr<Header> header_;  // set while the read runs ahead
};

}  // namespace fathomly
