/*
 * A top-level window that shows one file's full-size original and its corrected version in a
 * CompareView, making them on one worker thread at a time. show_file and set_adjustments record
 * what is wanted (file_, analysis_, wanted_) and call start_next. That starts a job only when none
 * is running and something is missing: the full-size source when source_ is empty, or else a
 * corrected picture for wanted_. The job reports progress and its Outcome through queued calls
 * guarded by a QPointer. job_ended frees the thread, keeps what still matches the current file and
 * values, and starts the next job. read_token_ stops both reading and correcting; correct_token_
 * stops only correcting.
 */
#include "app/compare_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "app/qt_paths.h"
#include "app/widgets.h"
#include "branding/branding.h"

namespace fathomly {
namespace {

// A display image that shares the samples of `image`, keeping them alive for
// as long as it, or any copy of it, exists.
QImage share(std::shared_ptr<const Image8> image) {
  if (!image || image->empty()) return {};
  const Image8& samples = *image;
  // A heap copy of the shared pointer keeps the samples alive. The cleanup function given to
  // QImage deletes it once no image sharing the buffer is left. row_size() is passed as bytes per
  // line for the RGB888 data.
  auto* keep = new std::shared_ptr<const Image8>(std::move(image));
  return QImage(
      samples.data.data(), samples.width, samples.height, static_cast<qsizetype>(samples.row_size()),
      QImage::Format_RGB888, [](void* kept) { delete static_cast<std::shared_ptr<const Image8>*>(kept); }, keep);
}

}  // namespace

// WA_DeleteOnClose makes closing delete the window, and deletion runs the destructor's wait for
// the job.
CompareWindow::CompareWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Compare · ") + QString::fromUtf8(APP_NAME));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(1100, 760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(8);

  auto* top = new QHBoxLayout;
  title_ = label(QString(), QStringLiteral("section"));
  name_part(title_, "compare_title");
  top->addWidget(title_, 1);
  split_button_ = new QPushButton(QStringLiteral("Split"));
  side_button_ = new QPushButton(QStringLiteral("Side by side"));
  name_part(split_button_, "compare_split");
  name_part(side_button_, "compare_side_by_side");
  // The group is exclusive by default, so checking one mode button unchecks the other.
  auto* modes = new QButtonGroup(this);
  for (QPushButton* button : {split_button_, side_button_}) {
    button->setCheckable(true);
    modes->addButton(button);
    top->addWidget(button);
  }
  split_button_->setChecked(true);
  auto* fit_button = new QPushButton(QStringLiteral("Fit"));
  name_part(fit_button, "compare_fit");
  fit_button->setToolTip(QStringLiteral("Show the whole picture"));
  auto* actual_button = new QPushButton(QStringLiteral("100 %"));
  name_part(actual_button, "compare_actual");
  actual_button->setToolTip(QStringLiteral("One picture pixel per screen pixel"));
  zoom_text_ = label(QString(), QStringLiteral("muted"));
  name_part(zoom_text_, "compare_zoom");
  zoom_text_->setMinimumWidth(56);
  top->addSpacing(12);
  top->addWidget(fit_button);
  top->addWidget(actual_button);
  top->addWidget(zoom_text_);
  layout->addLayout(top);

  auto* captions = new QHBoxLayout;
  captions->addWidget(label(QStringLiteral("Original"), QStringLiteral("canvasLabel")));
  captions->addStretch(1);
  captions->addWidget(label(QStringLiteral("Corrected"), QStringLiteral("canvasLabel")));
  layout->addLayout(captions);

  view_ = new CompareView;
  name_part(view_, "compare_view");
  layout->addWidget(view_, 1);

  auto* bottom = new QHBoxLayout;
  status_ = label(QString(), QStringLiteral("muted"));
  name_part(status_, "compare_status");
  progress_ = new QProgressBar;
  name_part(progress_, "compare_progress");
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(260);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
  name_part(cancel_button_, "compare_cancel");
  bottom->addWidget(status_, 1);
  bottom->addWidget(progress_);
  bottom->addWidget(cancel_button_);
  layout->addLayout(bottom);
  progress_->hide();
  cancel_button_->hide();

  connect(split_button_, &QPushButton::clicked, this, [this] { view_->set_layout_mode(CompareView::Layout::Split); });
  connect(side_button_, &QPushButton::clicked, this,
          [this] { view_->set_layout_mode(CompareView::Layout::SideBySide); });
  connect(fit_button, &QPushButton::clicked, view_, &CompareView::fit);
  connect(actual_button, &QPushButton::clicked, this, [this] { view_->set_zoom(1.0); });
  // The zoom label is refreshed on every zoom, pan, split or layout change of the view.
  connect(view_, &CompareView::view_changed, this, &CompareWindow::update_zoom_text);
  connect(cancel_button_, &QPushButton::clicked, this, &CompareWindow::cancel);
  update_zoom_text();
}

// wait() blocks until the job has returned; setting both tokens first lets it stop at its next
// check.
CompareWindow::~CompareWindow() {
  // The job holds no pointer into this window but the queued call that
  // delivers its outcome, which Qt drops once the window is gone; it must
  // still end before its thread object does.
  if (job_) {
    read_token_->set();
    correct_token_->set();
    job_->wait();
    delete job_;
  }
}

// A null analysis is ignored. stopped_ is cleared, so any new request retries after a cancel or an
// error. A different analysis pointer for the same path counts as a new file.
void CompareWindow::show_file(const std::filesystem::path& file, AnalysisPtr analysis, const Adjustments& adjustments) {
  if (!analysis) return;
  stopped_ = false;
  wanted_ = adjustments;
  if (file_ != file || analysis_ != analysis) {
    // Another file, or the same one changed on disk: the old pictures go.
    if (job_) read_token_->set();
    file_ = file;
    analysis_ = std::move(analysis);
    source_.reset();
    shown_.reset();
    view_->clear();
    title_->setText(to_qstring(file.filename()));
    setWindowTitle(to_qstring(file.filename()) + QStringLiteral(" · Compare · ") + QString::fromUtf8(APP_NAME));
  } else if (job_ && shown_ != adjustments) {
    correct_token_->set();
  }
  // While a job runs, start_next returns at once, and job_ended calls it again afterwards.
  start_next();
}

void CompareWindow::set_adjustments(const Adjustments& adjustments) {
  // Does nothing without a file, or when the values equal those already wanted.
  if (!file_ || adjustments == wanted_) return;
  show_file(*file_, analysis_, adjustments);
}

// stopped_ keeps start_next from beginning another job. The button stays disabled until start_next
// enables it for a new job.
void CompareWindow::cancel() {
  if (!job_) return;
  stopped_ = true;
  read_token_->set();
  correct_token_->set();
  cancel_button_->setEnabled(false);
}

// Only signals the job to stop; the destructor, run by WA_DeleteOnClose, waits for it.
void CompareWindow::closeEvent(QCloseEvent* event) {
  if (job_) {
    read_token_->set();
    correct_token_->set();
  }
  event->accept();
}

void CompareWindow::keyPressEvent(QKeyEvent* event) {
  // Esc closes from wherever the focus is in this window.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Nothing is started while a job runs, after a stop, or without a file and analysis; nothing is
// needed once the source exists and shown_ equals wanted_. Fresh tokens per job keep an earlier
// cancel from carrying over.
void CompareWindow::start_next() {
  if (job_ || stopped_ || !file_ || !analysis_) return;
  if (source_ && shown_ == wanted_) return;
  read_token_ = std::make_shared<CancelToken>();
  correct_token_ = std::make_shared<CancelToken>();
  const bool reading = !source_;
  cancel_button_->setEnabled(true);

  // The QPointer becomes null once the window is destroyed, which the queued calls check.
  QPointer<CompareWindow> self(this);
  job_ = QThread::create([self, file = *file_, analysis = analysis_, source = source_, adjustments = wanted_,
                          read = read_token_, correct = correct_token_] {
    Outcome outcome{file, adjustments, source, {}, {}, false, {}};
    // Progress and the outcome come back as queued calls on the window,
    // which Qt drops if the window has gone meanwhile.
    auto tell = [&self](double fraction, const QString& message) {
      QMetaObject::invokeMethod(
          self,
          [self, fraction, message] {
            if (self) self->show_progress(fraction, message);
          },
          Qt::QueuedConnection);
    };
    try {
      // When the source must be read, reading fills 0 to 0.5 and correcting fills 0.5 to 1:
      // correcting at 0.4 shows 0.7. With a source already held, correcting spans 0 to 1.
      const double read_share = outcome.source ? 0.0 : 0.5;
      if (!outcome.source) {
        outcome.source = std::make_shared<const FullSizeSource>(
            read_full_size(file, *analysis, *read, [&](double f, const std::string&) {
              tell(f * read_share, QStringLiteral("Reading the full-size picture…"));
            }));
        // The aliasing shared_ptr points at the original image but owns the whole FullSizeSource,
        // so the source lives as long as any level made from it.
        outcome.original =
            CompareView::make_levels(share(std::shared_ptr<const Image8>(outcome.source, &outcome.source->original)));
      }
      auto corrected = std::make_shared<const Image8>(correct_full_size(
          *outcome.source, plan(analysis->profile, adjustments), *read, [&](double f, const std::string&) {
            // The correct token is checked only in this callback; throwing Cancelled out of it
            // ends the correction.
            if (correct->is_set()) throw Cancelled();
            tell(read_share + f * (1 - read_share), QStringLiteral("Correcting…"));
          }));
      outcome.corrected = CompareView::make_levels(share(std::move(corrected)));
    } catch (const Cancelled&) {
      outcome.cancelled = true;
    } catch (const std::exception& e) {
      outcome.error = QString::fromUtf8(e.what());
    }
    QMetaObject::invokeMethod(
        self,
        [self, outcome] {
          if (self) self->job_ended(outcome);
        },
        Qt::QueuedConnection);
  });
  // Shows the first message before the thread starts, while job_ is set so that show_progress
  // accepts it.
  show_progress(0.0, reading ? QStringLiteral("Reading the full-size picture…") : QStringLiteral("Correcting…"));
  job_->start();
}

// wait() makes sure the thread has fully returned before its object is deleted.
void CompareWindow::job_ended(const Outcome& outcome) {
  if (job_) {
    job_->wait();
    delete job_;
    job_ = nullptr;
  }
  progress_->hide();
  cancel_button_->hide();
  const bool current = file_ && outcome.file == *file_;
  // The read source is adopted only for the current file when none is held yet; the view then
  // shows the original with no corrected levels.
  if (current && outcome.source && !source_) {
    source_ = outcome.source;
    view_->set_images(outcome.original, {});
  }
  if (current && !outcome.error.isEmpty()) {
    status_->setText(outcome.error);
    stopped_ = true;  // the same file and values would fail again
    return;
  }
  // A corrected picture for values that are no longer wanted is dropped, and start_next makes one
  // for wanted_.
  if (current && !outcome.corrected.empty() && outcome.adjustments == wanted_) {
    shown_ = outcome.adjustments;
    view_->set_corrected(outcome.corrected);
    status_->setText(QString());
    emit corrected_shown();
  }
  // After a stop the window waits for a new request instead of starting another job.
  if (stopped_) {
    status_->setText(QStringLiteral("Cancelled. Move a slider or reopen the window to try again."));
    return;
  }
  start_next();
}

void CompareWindow::show_progress(double fraction, const QString& message) {
  if (!job_) return;
  progress_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
  progress_->show();
  cancel_button_->show();
  status_->setText(message);
}

// Empty without a picture. A zoom of 0.125 shows "13 %", because lround rounds halves away from
// zero.
void CompareWindow::update_zoom_text() {
  zoom_text_->setText(view_->original().isNull() ? QString()
                                                 : QStringLiteral("%1 %").arg(std::lround(view_->zoom() * 100)));
}

}  // namespace fathomly
