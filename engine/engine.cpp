#include "engine/engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/media_kind.h"
#include "color/lattice.h"
#include "engine/assessment.h"
#include "engine/destination.h"
#include "engine/output_folder.h"
#include "engine/photo_export.h"
#include "engine/pipeline.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "engine/words.h"
#include "media/scan.h"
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

std::vector<fs::path> Engine::scan_folder(const fs::path& folder, bool recursive, const CancelToken& cancel) {
  return fathomly::scan_folder(folder, recursive, cancel);
}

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

Image8 correct_preview(const Analysis& analysis, const Correction& correction) {
  return apply_correction(analysis.preview, correction);
}

PreviewResult Engine::preview(const fs::path& path, const Adjustments& adjustments, const CancelToken& cancel,
                              const Progress& progress) {
  AnalysisPtr analysis = analyze(path, cancel, progress);
  Image8 after = correct_preview(*analysis, plan(analysis->profile, adjustments));
  return PreviewResult{path, std::move(analysis), std::move(after)};
}

// What became of one file of a batch.
struct Engine::FileResult {
  FileOutcome entry;  // its report entry: Done, Error or Cancelled
  // The batch stops after this file: it was cancelled, during the file or by
  // the callback on its "Saved" event (the file then stays done).
  bool stop = false;
  // Whether the entry goes into the report: not when the batch ended while
  // the file's outcome was being sent, nor for a file that failed with the
  // batch unless it was done.
  bool record = true;
  // A failure of the batch itself (the progress callback, or the output
  // folder replaced) met during this file.
  std::exception_ptr batch_failure;
};

// The reads of a batch's files, in order. Each file's cache entry is looked up
// on the batch's thread, which alone uses the cache; with two files in
// flight the next file's read runs ahead on a thread of its own while this
// one is corrected and written, or beside this one's read when the photos are
// known to be small.
class Engine::BatchReads {
 public:
  using Read = std::pair<Key, StartedRead>;

  BatchReads(Engine& engine, const std::vector<fs::path>& sources, const CancelToken& cancel)
      : engine_(engine), sources_(sources), cancel_(cancel), ahead_(engine.files_in_flight_ > 1) {}
  BatchReads(const BatchReads&) = delete;
  BatchReads& operator=(const BatchReads&) = delete;
  // A read still ahead stops at its next check point once cancelled; it is waited for here.
  ~BatchReads() { stop(); }

  // The read of file `index`: the one started ahead, or one started now.
  Read take(int index) {
    Read read = next_ ? std::move(*next_) : *start(index, std::nullopt);
    next_.reset();
    return read;
  }

  // With file `index` taken and its read under way: the next file's read
  // starts now, beside it, unless this file's assessment could change what
  // the next file's lookup finds, or the photos are not known to be small
  // (the first one's header tells as soon as it is read): two large reads
  // side by side hold more memory than a read beside a write.
  void start_beside(int index, const Read& read) {
    if (index == 0 && ahead_ && total() > 1) largest_photo_ = read.second.declared_bytes();
    if (ahead_ && index + 1 < total() && largest_photo_ > 0 && largest_photo_ < SIDE_BY_SIDE_LIMIT)
      next_ = start(index + 1, read.first);
  }

  // File `index`'s read has ended with `read`.
  void finished(int index, const FileRead& read) {
    largest_photo_ = index == 0 ? decoded_bytes(read) : std::max(largest_photo_, decoded_bytes(read));
  }

  // File `index`'s assessment is stored: the next file may be looked up and read.
  void stored(int index) {
    if (ahead_ && index + 1 < total() && !next_) next_ = start(index + 1, std::nullopt);
  }

  void stop() { next_.reset(); }

 private:
  int total() const { return static_cast<int>(sources_.size()); }

  // With `pending`, the key of a file whose assessment may yet be stored,
  // nothing starts (nullopt) unless the lookup already finds what it would
  // find after that store: it is another file, and one more entry cannot
  // evict it. Such a read runs beside another read or a write, which keep
  // both cores busy, so its preview frame is scaled on the decoding thread
  // itself rather than on one more.
  std::optional<Read> start(int index, const std::optional<Key>& pending) {
    const fs::path& file = sources_[static_cast<std::size_t>(index)];
    Key key;
    try {
      key = key_of(file);
    } catch (...) {
      return Read{key, StartedRead(std::current_exception())};
    }
    AnalysisPtr cached = engine_.find(key);
    if (pending && (key == *pending || (cached && engine_.cache_.size() >= CACHE_SIZE))) return std::nullopt;
    return Read{key, StartedRead(file, std::move(cached), cancel_, ahead_,
                                 pending ? Following::ReportingThread : Following::OwnThread)};
  }

  Engine& engine_;
  const std::vector<fs::path>& sources_;
  const CancelToken& cancel_;
  const bool ahead_;
  // The next file's read, once started. At most two files are in flight: the
  // one being written and this one, or, while this file's read finishes, the
  // two reads.
  std::optional<Read> next_;
  // The largest decoded photo of this batch so far, in bytes; before the first
  // read ends, the most its header declares.
  std::size_t largest_photo_ = 0;
};

// What the files of one conversion share.
struct Engine::Batch {
  const std::vector<fs::path>& files;    // as given
  const std::vector<fs::path>& sources;  // each followed to its file at the start
  const fs::path& folder;
  const fs::path& output;
  const Adjustments& adjustments;
  const CancelToken& cancel;
  // Sends a progress event of file `index`; a failure of the callback comes
  // out as CallbackFailure, a Cancelled as itself.
  std::function<void(int index, double fraction, const std::string& message, FileStatus status)> send;
  // Fails with CallbackFailure once the output folder is no longer the one made.
  std::function<void()> check_place;
};

Engine::FileResult Engine::convert_one(Batch& batch, BatchReads& reads, int index) {
  const CancelToken& cancel = batch.cancel;
  const fs::path& file = batch.files[static_cast<std::size_t>(index)];
  const fs::path& source = batch.sources[static_cast<std::size_t>(index)];
  const auto send = [&](double fraction, const std::string& message, FileStatus status) {
    batch.send(index, fraction, message, status);
  };
  BatchReads::Read taken = reads.take(index);
  const Key& key = taken.first;
  StartedRead& started = taken.second;
  FileResult result;
  FileOutcome& entry = result.entry;
  entry.source = file;
  entry.status = FileStatus::Working;
  // The file's last event, sent once its outcome is settled: a callback that
  // cancels or fails there ends the batch before the entry is recorded.
  const auto last_event = [&](double fraction, const std::string& message, FileStatus status) {
    try {
      send(fraction, message, status);
    } catch (const Cancelled&) {
      result.stop = true;
      result.record = false;
    } catch (const CallbackFailure& f) {
      result.batch_failure = f.error;
      result.record = false;
    }
  };
  const auto fail = [&](const std::string& message) {
    entry.status = FileStatus::Error;
    entry.error = message;
    last_event(1.0, message, FileStatus::Error);
  };
  try {
    send(0.0, "Assessing", FileStatus::Working);
    reads.start_beside(index, taken);
    // What the read reported comes out here, in order, each followed by a
    // check point as the reading steps have them.
    const auto replay = [&](const FileRead& read, const std::function<double(double)>& fraction) {
      for (const ReadMessage& m : read.messages) {
        send(fraction(m.fraction), m.text, FileStatus::Working);
        check_cancel(cancel);
      }
    };

    // The assessment: from the cache, or made by the read.
    check_cancel(cancel);
    if (started.failure()) std::rethrow_exception(started.failure());
    FileRead read = started.take();
    reads.finished(index, read);
    AnalysisPtr analysis = started.cached();
    if (analysis) {
      touch(key);
      send(0.15, "Using cached assessment", FileStatus::Working);
    } else {
      replay(read, [](double f) { return 0.15 * f; });
      if (read.failure) std::rethrow_exception(read.failure);
      check_cancel(cancel);  // a cancelled assessment is not kept
      analysis = read.assessment;
      store(key, analysis);
      send(0.15, "Assessment ready", FileStatus::Working);
    }
    entry.profile = analysis->profile;
    const Correction correction = plan(analysis->profile, batch.adjustments);
    reads.stored(index);

    const fs::path destination = destination_path(file, batch.folder, batch.output, *analysis);
    batch.check_place();
    create_folders(destination.parent_path());
    entry.output = destination;

    const Progress exporting = [&](double f, const std::string& m) { send(0.15 + 0.85 * f, m, FileStatus::Working); };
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
    send(1.0, analysis->profile.warning.empty() ? "Saved" : "Saved \u2014 review suggested", FileStatus::Done);
  } catch (const Cancelled&) {
    result.stop = true;
    // A cancel raised by the callback on the "Saved" event comes after the
    // file was saved: it stays done, and the batch stops there.
    if (entry.status != FileStatus::Done) {
      entry.status = FileStatus::Cancelled;
      last_event(0.0, "Cancelled", FileStatus::Cancelled);
    }
  } catch (const CallbackFailure& f) {
    // A saved file keeps its entry: the failure is the batch's, not the file's.
    result.batch_failure = f.error;
    result.record = entry.status == FileStatus::Done;
  } catch (const std::bad_alloc&) {
    fail(NOT_ENOUGH_MEMORY);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("An unexpected failure occurred.");
  }
  return result;
}

BatchReport Engine::convert(const std::vector<fs::path>& files, const fs::path& folder, const Adjustments& adjustments,
                            const CancelToken& cancel, const BatchProgress& progress, const fs::path& output_root) {
  check_cancel(cancel);
  const fs::path output = new_output_folder(folder, output_root.empty() ? folder : output_root);
  const OutputPlace place(output);
  ReportSchedule schedule;
  BatchReport report;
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

  // Each file as given is followed to its file once, here at the batch's
  // start (the scan lists no link; a name given through one stands for its
  // file). Every read then opens that file's own name and follows no link:
  // a name made a link while the batch runs is not read through.
  std::vector<fs::path> sources;
  sources.reserve(files.size());
  for (const fs::path& file : files) sources.push_back(platform::resolve_links(file));

  const int total = static_cast<int>(files.size());
  Batch batch{files, sources, folder, output, adjustments, cancel, {}, {}};
  batch.send = [&](int index, double fraction, const std::string& message, FileStatus status) {
    if (!progress) return;
    try {
      progress(BatchEvent{index, fraction, total, message, status, output});
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      throw CallbackFailure{std::current_exception()};
    }
  };
  // A replaced output folder ends the batch, like a report that cannot be
  // written: it is no single file's failure.
  batch.check_place = [&] {
    try {
      place.check();
    } catch (...) {
      throw CallbackFailure{std::current_exception()};
    }
  };
  const auto write_now = [&] {
    batch.check_place();
    std::lock_guard lock(running.mutex);
    if (!running.abandoned) schedule.write(report);
  };

  std::exception_ptr failure;
  bool cancelled = false;
  BatchReads reads(*this, sources, cancel);
  try {
    write_now();
    for (int index = 0; index < total && !cancelled; ++index) {
      if (cancel.is_set()) {
        cancelled = true;
        break;
      }
      FileResult result = convert_one(batch, reads, index);
      if (result.record) {
        std::lock_guard lock(running.mutex);
        report.files.push_back(std::move(result.entry));
      }
      if (result.batch_failure) {
        failure = result.batch_failure;
        break;
      }
      cancelled = result.stop;
      if (!result.record) break;
      if (schedule.due(report.files.size())) write_now();
    }
  } catch (const Cancelled&) {
    cancelled = true;  // raised by the progress callback itself
  } catch (const CallbackFailure& f) {
    failure = f.error;
  } catch (...) {
    failure = std::current_exception();
  }

  reads.stop();  // a read still ahead stops at its next check point once cancelled; it is waited for here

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
