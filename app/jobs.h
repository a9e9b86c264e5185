#pragma once
// Background jobs of the window: what a job is, the records it returns and
// the values it reports while it runs. Records travel through queued signals
// as QVariant values.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/analysis.h"
#include "engine/batch_event.h"
#include "engine/batch_report.h"
#include "media/cancel.h"

namespace fathomly {

// Result of a "scan" job.
struct ScanResult {
  std::filesystem::path folder;  // absolute, links resolved
  std::vector<std::filesystem::path> files;
};

// Result of any job that raised Cancelled.
struct CancelledResult {};

// Progress value of a preview job: (fraction, message). The window ignores it.
struct PreviewProgress {
  double fraction = 0;
  QString message;
};

// A job result is one of ScanResult, PreviewResult, BatchReport or
// CancelledResult; a progress value is a PreviewProgress or a BatchEvent.
using JobResult = QVariant;
using JobProgress = std::function<void(QVariant)>;
using Job = std::function<JobResult(const CancelToken&, const JobProgress&)>;

template <class T>
bool holds(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<T>();
}

inline bool is_cancelled(const QVariant& record) { return holds<CancelledResult>(record); }

}  // namespace fathomly

Q_DECLARE_METATYPE(fathomly::ScanResult)
Q_DECLARE_METATYPE(fathomly::CancelledResult)
Q_DECLARE_METATYPE(fathomly::PreviewProgress)
Q_DECLARE_METATYPE(fathomly::PreviewResult)
Q_DECLARE_METATYPE(fathomly::BatchEvent)
Q_DECLARE_METATYPE(fathomly::BatchReport)
