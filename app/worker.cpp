#include "app/worker.h"

#include <exception>
#include <utility>

namespace fathomly {

Worker::Worker(Job job, QObject* parent) : QThread(parent), function(std::move(job)) {}

void Worker::run() {
  try {
    QVariant record = function(cancel, [this](QVariant value) { emit progress(value); });
    emit result(record);
  } catch (const Cancelled&) {
    emit result(QVariant::fromValue(CancelledResult{}));
  } catch (const std::exception& e) {
    emit error(QString::fromUtf8(e.what()));
  } catch (...) {
    emit error(QString());
  }
}

}  // namespace fathomly
