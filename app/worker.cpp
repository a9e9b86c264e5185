/*
 * Runs a job on the worker thread and turns its outcome into signals: a record, CancelledResult
 * after Cancelled, or an error message, which is empty for exceptions not derived from
 * std::exception.
 */
#include "app/worker.h"

#include <exception>
#include <utility>

namespace fathomly {

Worker::Worker(Job job, QObject* parent) : QThread(parent), function(std::move(job)) {
  // Registration lets these types travel in queued connections to receivers on other threads.
  qRegisterMetaType<JobResult>();
  qRegisterMetaType<JobProgressValue>();
}

void Worker::run() {
  try {
    const JobResult record = function(cancel, [this](const JobProgressValue& value) { emit progress(value); });
    emit result(record);
  } catch (const Cancelled&) {
    emit result(CancelledResult{});
  } catch (const std::exception& e) {
    emit error(QString::fromUtf8(e.what()));
  } catch (...) {
    emit error(QString());
  }
}

}  // namespace fathomly
