#include "engine/header_check.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/media_kind.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/video.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// How many outcomes a batch of check_headers holds at most, so that a large
// folder fills the list in a few steps rather than one row at a time.
constexpr std::size_t BATCH = 64;

void check_kind(const fs::path& file, const CancelToken& cancel) {
  switch (media_kind(file)) {
    case MediaKind::Raw:
      check_raw_header(file, cancel);
      return;
    case MediaKind::Photo:
      check_photo_header(file);
      return;
    case MediaKind::Video:
      inspect_video(file);
      return;
  }
}

}  // namespace

const std::string& to_text(HeaderIssue issue) {
  static const std::string texts[] = {"Empty", "Unsupported", "Unreadable"};
  return texts[static_cast<int>(issue)];
}

std::optional<HeaderProblem> check_header(const fs::path& file, const CancelToken& cancel) {
  check_cancel(cancel);
  // The status first: a FIFO or device must never be opened, and an empty
  // file gets its own sentence whatever its kind.
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec)
    return HeaderProblem{HeaderIssue::Unreadable,
                         "Cannot read " + platform::to_utf8(file.filename()) + ": " + ec.message() + "."};
  if (!fs::is_regular_file(status))
    return HeaderProblem{HeaderIssue::Unreadable, platform::to_utf8(file.filename()) + " is not a regular file."};
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size == 0) return HeaderProblem{HeaderIssue::Empty, EMPTY_FILE};
  try {
    check_kind(file, cancel);
  } catch (const Cancelled&) {
    throw;
  } catch (const ValueError& e) {
    const bool empty = std::string(e.what()) == EMPTY_FILE;
    return HeaderProblem{empty ? HeaderIssue::Empty : HeaderIssue::Unsupported, e.what()};
  } catch (const std::system_error& e) {
    return HeaderProblem{HeaderIssue::Unreadable, e.what()};
  } catch (const std::exception& e) {
    // The decoding libraries' own refusals (a damaged header, an unknown stream).
    return HeaderProblem{HeaderIssue::Unsupported, e.what()};
  }
  return std::nullopt;
}

void check_headers(const std::vector<fs::path>& files, const CancelToken& cancel,
                   const std::function<void(std::vector<HeaderCheck>)>& checked) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<HeaderCheck> waiting;
  std::size_t running = 2;
  std::exception_ptr failure;

  auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= files.size() || cancel.is_set()) break;
      HeaderCheck outcome{index, std::nullopt};
      try {
        outcome.problem = check_header(files[index], cancel);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        break;
      }
      const std::lock_guard lock(mutex);
      waiting.push_back(std::move(outcome));
      if (waiting.size() >= BATCH) ready.notify_one();
    }
    const std::lock_guard lock(mutex);
    --running;
    ready.notify_one();
  };

  std::thread helper(work);
  std::thread second(work);
  try {
    for (;;) {
      std::vector<HeaderCheck> batch;
      bool done = false;
      {
        std::unique_lock lock(mutex);
        ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return waiting.size() >= BATCH || running == 0; });
        batch.swap(waiting);
        done = running == 0;
      }
      if (!batch.empty() && !cancel.is_set()) checked(std::move(batch));
      if (done) break;
    }
  } catch (...) {
    // `checked` failed: stop the helpers before the state they share goes.
    next.store(files.size());
    helper.join();
    second.join();
    throw;
  }
  helper.join();
  second.join();
  if (failure) std::rethrow_exception(failure);
  check_cancel(cancel);
}

}  // namespace fathomly
