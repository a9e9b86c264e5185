#pragma once
#include <QString>
#include <QThread>

#include "app/jobs.h"
#include "base/cancel.h"

namespace fathomly {

// Runs one job on its own thread. Every run emits its progress values, then
// exactly one `result` (the job's record, or CancelledResult after Cancelled)
// or one `error` (the failure's message); QThread::finished follows last.
class Worker : public QThread {
  Q_OBJECT
 public:
  Worker(Job function, QObject* parent);

  Job function;
  CancelToken cancel;  // set by the GUI thread, polled by the job; never cleared

 signals:
  void result(const fathomly::JobResult& record);
  void error(const QString& message);
  void progress(const fathomly::JobProgressValue& value);

 protected:
  void run() override;
};

}  // namespace fathomly
