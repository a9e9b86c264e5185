#pragma once
// Background jobs of the window: what a job is, the typed result each kind of
// job returns and the values it reports while it runs.
#include <QMetaType>
#include <QString>
#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "engine/analysis.h"
#include "engine/batch_event.h"
#include "engine/batch_report.h"

namespace fathomly {

// What a job does; the window routes the job's result, error and progress by it.
enum class JobKind { Scan, Preview, Convert };

// Result of a scan job.
struct ScanResult {
  std::filesystem::path folder;  // absolute, links resolved
  std::vector<std::filesystem::path> files;
};

// Result of any job that raised Cancelled.
struct CancelledResult {};

// Result of a conversion whose output folder could not be made where it was
// asked for, because that folder cannot be written; `message` says why.
// Another folder may do.
struct OutputRefused {
  QString message;
};

// Progress value of a preview job: (fraction, message). The window ignores it.
struct PreviewProgress {
  double fraction = 0;
  QString message;
};

// A scan returns a ScanResult, a preview a PreviewResult, a conversion its
// BatchReport or OutputRefused; a job that raised Cancelled ends in CancelledResult.
using JobResult = std::variant<CancelledResult, ScanResult, PreviewResult, BatchReport, OutputRefused>;
// A preview reports PreviewProgress values, a conversion BatchEvents; a scan reports nothing.
using JobProgressValue = std::variant<PreviewProgress, BatchEvent>;
using JobProgress = std::function<void(const JobProgressValue&)>;
using Job = std::function<JobResult(const CancelToken&, const JobProgress&)>;

}  // namespace fathomly

Q_DECLARE_METATYPE(fathomly::JobKind)
Q_DECLARE_METATYPE(fathomly::JobResult)
Q_DECLARE_METATYPE(fathomly::JobProgressValue)
