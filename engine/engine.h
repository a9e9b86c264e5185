#pragma once
// The assessment cache, the preview and the batch conversion.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/adjustments.h"
#include "base/cancel.h"
#include "base/correction.h"
#include "base/image.h"
#include "base/progress.h"
#include "engine/analysis.h"
#include "engine/batch_event.h"
#include "engine/batch_report.h"

namespace fathomly {

// The preview frame of `analysis` with `correction` applied, as
// Engine::preview returns it. Cheap for a curve correction, which the window
// applies on its own thread as a slider moves.
Image8 correct_preview(const Analysis& analysis, const Correction& correction);

class Engine {
 public:
  static constexpr std::size_t CACHE_SIZE = 16;

  // How many files a conversion holds at once: with 2, the next file is read and
  // decoded on a thread of its own while one is corrected and written; with 1,
  // files are handled strictly one after another. Events, reports and outputs
  // are the same either way. Values outside 1..2 are clamped.
  explicit Engine(int files_in_flight = 2);

  // Key: resolved path text, modification time in nanoseconds, size in bytes.
  using Key = std::tuple<std::string, std::int64_t, std::uintmax_t>;

  // The supported media files in `folder` (and its subfolders when
  // `recursive`), as the folder scan lists them: sorted, output folders refused.
  static std::vector<std::filesystem::path> scan_folder(const std::filesystem::path& folder, bool recursive,
                                                        const CancelToken& cancel);

  AnalysisPtr analyze(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress = {});

  PreviewResult preview(const std::filesystem::path& path, const Adjustments& adjustments, const CancelToken& cancel,
                        const Progress& progress = {});

  // Converts `files` (each inside `folder`) into a new output folder, writing
  // report.json at its start, at its end and, while it runs, after a file
  // when a second has passed since the last write or the writes have taken
  // little of the time (see ReportSchedule). Each file is followed to its
  // file once, at the start; its reads then follow no link, so a name made a
  // link while the batch runs fails unread. A file that does not lie inside
  // `folder` once links are resolved fails unconverted; an output folder replaced
  // while the batch runs ends it, and nothing is written through it. Returns the report as last written when the
  // batch completed or was cancelled; when it failed, the report is written
  // with the status Failed and the failure is raised instead. The output
  // folder is made in `output_root`'s Corrected folder when one is given (for
  // a source folder that cannot be written), else in the source folder's;
  // the layout inside it is the same. Each file is read once: a file not in
  // the cache is assessed from the pixels its export reads at full
  // resolution, and that assessment is cached. Progress events come on the
  // calling thread, file after file, in the order of one-at-a-time work.
  BatchReport convert(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                      const Adjustments& adjustments, const CancelToken& cancel, const BatchProgress& progress = {},
                      const std::filesystem::path& output_root = {});

  // For a program about to end at once while convert runs on another thread
  // (a second Ctrl-C): writes the running batch's report with the status
  // Cancelled, the files finished so far and its end time, and keeps the batch
  // from writing its report again. Safe from any thread; does nothing when no
  // batch runs. The caller removes the exports' working folders
  // (platform::remove_live_work_folders) and ends the process.
  void abandon_batch() noexcept;

  // Least recently used first.
  const std::list<std::pair<Key, AnalysisPtr>>& cache() const { return cache_; }

 private:
  // The cache key of a file, from its status (following links); raises the
  // system's failure for a missing or unreadable file.
  static Key key_of(const std::filesystem::path& path);
  // The cached assessment under `key`, or null; recency is left as it is.
  AnalysisPtr find(const Key& key) const;
  // Makes the entry under `key`, if any, the most recently used.
  void touch(const Key& key);
  // Stores `analysis` as the most recently used entry, evicting beyond CACHE_SIZE.
  void store(const Key& key, AnalysisPtr analysis);

  struct Batch;
  struct FileResult;
  class BatchReads;
  // Assesses (or finds the assessment of) and exports file `index` of the
  // batch; every failure of the file, and the batch's own, comes back in the
  // result.
  FileResult convert_one(Batch& batch, BatchReads& reads, int index);

  int files_in_flight_;
  std::list<std::pair<Key, AnalysisPtr>> cache_;

  // The report of the batch that runs, shared with abandon_batch: its files
  // and status change, and it is written, only with the lock held.
  struct RunningBatch {
    std::mutex mutex;
    BatchReport* report = nullptr;
    bool abandoned = false;
  };
  std::unique_ptr<RunningBatch> running_ = std::make_unique<RunningBatch>();
};

}  // namespace fathomly
