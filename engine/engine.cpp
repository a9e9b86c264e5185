#include "engine/engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "color/lattice.h"
#include "engine/assessment.h"
#include "engine/destination.h"
#include "engine/output_folder.h"
#include "engine/photo_export.h"
#include "engine/pipeline.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "media/errors.h"
#include "media/media_kind.h"
#include "media/video_signal.h"
#include "platform/file_state.h"
#include "platform/links.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// A failure of the batch's progress callback on its way out of the per-file
// handling: it ends the batch as "failed" instead of failing one file. Not
// derived from std::exception, so that the exporters' handlers pass it on.
struct CallbackFailure {
  std::exception_ptr error;
};

// An allocation failure that no step turned into a sentence of its own.
constexpr const char* NOT_ENOUGH_MEMORY = "Not enough memory to open this file.";

// Decoded photos up to this size (a 10 MP photo at 8 bits) may have their
// reads side by side; larger ones are read one beside the write of another.
constexpr std::size_t SIDE_BY_SIDE_LIMIT = std::size_t{32} << 20;

// The output folder as it was made: nothing is written into it once it, or
// the Corrected folder holding it, has been replaced (by a link to another
// place or by another folder) while the batch runs.
class OutputPlace {
 public:
  explicit OutputPlace(const fs::path& output) : output_(output), identity_(platform::file_state(output).identity) {}
  // Fails with ValueError when the output folder is no longer the one made.
  void check() const {
    bool same = false;
    try {
      same = !platform::is_link(output_.parent_path()) && !platform::is_link(output_) &&
             platform::file_state(output_).identity == identity_;
    } catch (const std::exception&) {
      same = false;
    }
    if (!same)
      throw ValueError("The output folder " + platform::to_utf8(output_) +
                       " was moved or replaced while the conversion ran; nothing more is written there.");
  }

 private:
  fs::path output_;
  platform::FileIdentity identity_;
};

}  // namespace

Engine::Engine(int files_in_flight) : files_in_flight_(std::clamp(files_in_flight, 1, 2)) {}

Engine::Key Engine::key_of(const fs::path& path) {
  const platform::FileState state = platform::file_state(path);
  return Key{platform::to_utf8(platform::resolve_links(path)), state.modified_ns, state.size};
}

AnalysisPtr Engine::find(const Key& key) const {
  const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& entry) { return entry.first == key; });
  return hit == cache_.end() ? nullptr : hit->second;
}

void Engine::touch(const Key& key) {
  const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& entry) { return entry.first == key; });
  if (hit != cache_.end()) cache_.splice(cache_.end(), cache_, hit);  // most recently used last
}

void Engine::store(const Key& key, AnalysisPtr analysis) {
  cache_.emplace_back(key, std::move(analysis));
  while (cache_.size() > CACHE_SIZE) cache_.pop_front();
}

AnalysisPtr Engine::analyze(const fs::path& path, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  const Key key = key_of(path);

  if (AnalysisPtr cached = find(key)) {
    touch(key);
    report(progress, 1.0, "Using cached assessment");
    return cached;
  }

  AnalysisPtr analysis;
  try {
    // A name given here is followed to its file once, now, as the cache key
    // is; the reads then open that file itself and follow no link.
    analysis = std::make_shared<const Analysis>(assess_file(platform::resolve_links(path), cancel, progress));
  } catch (const std::bad_alloc&) {
    throw MemoryError(NOT_ENOUGH_MEMORY);
  }
  check_cancel(cancel);  // the last check point: a cancelled assessment is not kept

  store(key, analysis);
  report(progress, 1.0, "Assessment ready");
  return analysis;
}

void Engine::abandon_batch() noexcept {
  std::lock_guard lock(running_->mutex);
  // A batch that has ended writes its own final report.
  if (!running_->report || running_->abandoned || running_->report->finished) return;
  running_->abandoned = true;
  try {
    BatchReport ended = *running_->report;
    ended.status = BatchStatus::Cancelled;
    ended.finished = BatchReport::Clock::now();
    write_report(ended);
  } catch (...) {
    // The program ends now either way; the last report written stays.
  }
}

PreviewResult Engine::preview(const fs::path& path, const Adjustments& adjustments, const CancelToken& cancel,
                              const Progress& progress) {
  AnalysisPtr analysis = analyze(path, cancel, progress);
  Image8 after = apply_correction(analysis->preview, plan(analysis->profile, adjustments));
  return PreviewResult{platform::to_utf8(path), std::move(analysis), std::move(after)};
}

BatchReport Engine::convert(const std::vector<fs::path>& files, const fs::path& folder, const Adjustments& adjustments,
                            const CancelToken& cancel, const BatchProgress& progress, const fs::path& output_root) {
  check_cancel(cancel);
  const fs::path output = new_output_folder(folder, output_root.empty() ? folder : output_root);
  const OutputPlace place(output);
  ReportSchedule schedule;
  BatchReport report;
  // A replaced output folder ends the batch, like a report that cannot be
  // written: it is no single file's failure.
  const auto check_place = [&] {
    try {
      place.check();
    } catch (...) {
      throw CallbackFailure{std::current_exception()};
    }
  };
  report.started = BatchReport::Clock::now();
  // The limits of the settings do not depend on the profile.
  report.adjustments = plan(Profile{}, adjustments).recorded();
  report.source = folder;
  report.output = output;
  report.status = BatchStatus::Running;

  // The report is shared with abandon_batch from here on.
  RunningBatch& running = *running_;
  {
    std::lock_guard lock(running.mutex);
    running.report = &report;
    running.abandoned = false;
  }
  struct Unshare {
    RunningBatch& running;
    ~Unshare() {
      std::lock_guard lock(running.mutex);
      running.report = nullptr;
    }
  } unshare{running};
  const auto write_now = [&] {
    check_place();
    std::lock_guard lock(running.mutex);
    if (!running.abandoned) schedule.write(report);
  };
  // Adds a finished file's entry.
  const auto record = [&](FileOutcome entry) {
    std::lock_guard lock(running.mutex);
    report.files.push_back(std::move(entry));
  };

  // Each file as given is followed to its file once, here at the batch's
  // start (the scan lists no link; a name given through one stands for its
  // file). Every read then opens that file's own name and follows no link:
  // a name made a link while the batch runs is not read through.
  std::vector<fs::path> sources;
  sources.reserve(files.size());
  for (const fs::path& file : files) sources.push_back(platform::resolve_links(file));

  const int total = static_cast<int>(files.size());
  const auto send = [&](int index, double fraction, const std::string& message, FileStatus status) {
    if (!progress) return;
    try {
      progress(BatchEvent{index, fraction, total, message, status, output});
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      throw CallbackFailure{std::current_exception()};
    }
  };

  // The read of file `index`: its cache entry is looked up here, on this
  // thread, which alone uses the cache; the read itself runs ahead on a thread
  // of its own when two files are in flight. With `pending`, the key of a file
  // whose assessment may yet be stored, nothing starts (nullopt) unless the
  // lookup already finds what it would find after that store: it is another
  // file, and one more entry cannot evict it. Such a read runs beside another
  // read or a write, which keep both cores busy, so its preview frame is
  // scaled on the decoding thread itself rather than on one more.
  const bool ahead = files_in_flight_ > 1;
  using Read = std::pair<Key, StartedRead>;
  const auto start_read = [&](int index, const std::optional<Key>& pending) -> std::optional<Read> {
    const fs::path& file = sources[static_cast<std::size_t>(index)];
    Key key;
    try {
      key = key_of(file);
    } catch (...) {
      return Read{key, StartedRead(std::current_exception())};
    }
    AnalysisPtr cached = find(key);
    if (pending && (key == *pending || (cached && cache_.size() >= CACHE_SIZE))) return std::nullopt;
    return Read{key, StartedRead(file, std::move(cached), cancel, ahead,
                                 pending ? Following::ReportingThread : Following::OwnThread)};
  };

  std::exception_ptr failure;
  bool cancelled = false;
  // The next file's read, once started. At most two files are in flight: the
  // one being written and this one, or, while this file's read finishes, the
  // two reads.
  std::optional<Read> next;
  // The largest decoded photo of this batch so far, in bytes; before the first
  // read ends, the most its header declares.
  std::size_t largest_photo = 0;
  try {
    write_now();
    for (int index = 0; index < total && !cancelled; ++index) {
      if (cancel.is_set()) {
        cancelled = true;
        break;
      }
      const fs::path& file = files[static_cast<std::size_t>(index)];
      const fs::path& source = sources[static_cast<std::size_t>(index)];
      auto [key, started] = next ? std::move(*next) : *start_read(index, std::nullopt);
      next.reset();
      FileOutcome entry;
      entry.source = file;
      entry.status = FileStatus::Working;
      try {
        send(index, 0.0, "Assessing", FileStatus::Working);
        // The next file's read starts now, beside this file's read when that
        // has not finished, unless this file's assessment could change what
        // the next file's lookup finds, or the photos are not known to be
        // small (the first one's header tells as soon as it is read): two
        // large reads side by side hold more memory than a read beside a write.
        if (index == 0 && ahead && total > 1) largest_photo = started.declared_bytes();
        if (ahead && index + 1 < total && largest_photo > 0 && largest_photo < SIDE_BY_SIDE_LIMIT)
          next = start_read(index + 1, key);
        // What the read reported comes out here, in order, each followed by a
        // check point as the reading steps have them.
        const auto replay = [&](const FileRead& read, const std::function<double(double)>& fraction) {
          for (const ReadMessage& m : read.messages) {
            send(index, fraction(m.fraction), m.text, FileStatus::Working);
            check_cancel(cancel);
          }
        };

        // The assessment: from the cache, or made by the read.
        check_cancel(cancel);
        if (started.failure()) std::rethrow_exception(started.failure());
        FileRead read = started.take();
        largest_photo = index == 0 ? decoded_bytes(read) : std::max(largest_photo, decoded_bytes(read));
        AnalysisPtr analysis = started.cached();
        if (analysis) {
          touch(key);
          send(index, 0.15, "Using cached assessment", FileStatus::Working);
        } else {
          replay(read, [](double f) { return 0.15 * f; });
          if (read.failure) std::rethrow_exception(read.failure);
          check_cancel(cancel);  // a cancelled assessment is not kept
          analysis = read.assessment;
          store(key, analysis);
          send(index, 0.15, "Assessment ready", FileStatus::Working);
        }
        entry.profile = analysis->profile;
        const Correction correction = plan(analysis->profile, adjustments);

        // This file's assessment is stored: the next file may be looked up and read.
        if (ahead && index + 1 < total && !next) next = start_read(index + 1, std::nullopt);

        const fs::path destination = destination_path(file, folder, output, *analysis);
        check_place();
        create_folders(destination.parent_path());
        entry.output = destination;

        const Progress exporting = [&](double f, const std::string& m) {
          send(index, 0.15 + 0.85 * f, m, FileStatus::Working);
        };
        if (analysis->video) {
          entry.copy_note = video_copy_note(*analysis->video);
          encode_video(source, destination, *analysis, correction, cancel, exporting);
        } else {
          // With a cached assessment the read belongs to the export.
          if (started.cached()) {
            check_cancel(cancel);
            const double share = is_raw(source) ? RAW_READ_SHARE : 0.0;
            replay(read, [share](double f) { return 0.15 + 0.85 * (share * f); });
            if (read.failure) std::rethrow_exception(read.failure);
          }
          save_photo(std::move(*read.photo), source, destination, correction, cancel, exporting);
        }
        entry.status = FileStatus::Done;
        send(index, 1.0, analysis->profile.warning.empty() ? "Saved" : "Saved \u2014 review suggested",
             FileStatus::Done);
      } catch (const Cancelled&) {
        cancelled = true;
        // A cancel raised by the callback on the "Saved" event comes after the
        // file was saved: it stays done, and the batch stops there.
        if (entry.status != FileStatus::Done) {
          entry.status = FileStatus::Cancelled;
          send(index, 0.0, "Cancelled", FileStatus::Cancelled);
        }
      } catch (const CallbackFailure&) {
        // A saved file keeps its entry: the failure is the batch's, not the file's.
        if (entry.status == FileStatus::Done) record(std::move(entry));
        throw;
      } catch (const std::bad_alloc&) {
        entry.status = FileStatus::Error;
        entry.error = NOT_ENOUGH_MEMORY;
        send(index, 1.0, entry.error, FileStatus::Error);
      } catch (const std::exception& e) {
        entry.status = FileStatus::Error;
        entry.error = e.what();
        send(index, 1.0, e.what(), FileStatus::Error);
      } catch (...) {
        entry.status = FileStatus::Error;
        entry.error = "An unexpected failure occurred.";
        send(index, 1.0, entry.error, FileStatus::Error);
      }
      record(std::move(entry));
      if (schedule.due(report.files.size())) write_now();
    }
  } catch (const Cancelled&) {
    cancelled = true;  // raised by the progress callback itself
  } catch (const CallbackFailure& f) {
    failure = f.error;
  } catch (...) {
    failure = std::current_exception();
  }

  next.reset();  // a read still ahead stops at its next check point once cancelled; it is waited for here

  {
    std::lock_guard lock(running.mutex);
    report.status = failure ? BatchStatus::Failed : cancelled ? BatchStatus::Cancelled : BatchStatus::Completed;
    report.finished = BatchReport::Clock::now();
  }
  if (!failure) {
    try {
      write_now();
      return report;
    } catch (const CallbackFailure& f) {
      failure = f.error;
      std::lock_guard lock(running.mutex);
      report.status = BatchStatus::Failed;
    } catch (...) {
      failure = std::current_exception();
      std::lock_guard lock(running.mutex);
      report.status = BatchStatus::Failed;
    }
  }
  try {
    write_now();  // never through a replaced output folder
  } catch (...) {
    // The failure that ended the batch is the one to report.
  }
  std::rethrow_exception(failure);
}

}  // namespace fathomly
