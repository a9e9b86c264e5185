/*
 * Builds the main window's scrolling page from the file list, preview and batch panels, wires
 * their signals, and runs their work on background threads. At most one Worker job (a scan, a
 * preview or a conversion) runs at a time. kind_ records which, result, error and progress route
 * the job's outputs by it, and finished cleans up and starts at most one follow-up. A header check
 * of the listed files and a LUT save each run on a thread of their own and post their outcomes
 * back as queued calls. update_controls derives every control's state from these jobs and the
 * loaded folder, and runs after each change.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/batch_panel.h"
#include "app/compare_window.h"
#include "app/file_list_panel.h"
#include "app/preview_panel.h"
#include "app/qt_paths.h"
#include "app/widgets.h"
#include "branding/assets.h"
#include "branding/branding.h"
#include "engine/lut_export.h"
#include "engine/output_folder.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Lets std::visit in result take one lambda per JobResult alternative. Every alternative needs a
// handler, or the visit does not compile.
template <class... Handlers>
struct overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

// Without a given store, a QSettings is made with this window as its parent, so it is deleted with
// the window. A store that is passed in stays the caller's.
MainWindow::MainWindow(QSettings* store, QWidget* parent)
    : QMainWindow(parent),
      settings_(store ? store : new QSettings(QStringLiteral("Fathomly"), QString::fromUtf8(APP_NAME), this)),
      preview_cursor_(hourglass_cursor()) {
  setWindowTitle(QString::fromUtf8(APP_NAME));
  setWindowIcon(app_icon());
  resize(1240, 680);
  setMinimumSize(760, 520);
  setAcceptDrops(true);  // a folder dropped onto the window is opened (open_folder.cpp)

  // The scrolling page.
  auto* scroll = scroll_ = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("root"));
  auto* page = new QVBoxLayout(root);
  // SetMinimumSize keeps the root at least as large as its layout's minimum, so the scroll area
  // scrolls instead of squeezing the page.
  page->setSizeConstraint(QLayout::SetMinimumSize);
  page->setContentsMargins(26, 22, 26, 18);
  page->setSpacing(16);

  // The header.
  auto* header = new QFrame;
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(12);
  auto* logo = new QLabel;
  name_part(logo, "logo");
  logo->setAccessibleName(QString::fromUtf8(APP_NAME) + QStringLiteral(" logo"));
  logo->setFixedSize(40, 40);
  QPixmap logo_pixmap(to_qstring(ASSETS / "logo.png"));
  if (!logo_pixmap.isNull()) {
    // Scaled to 80×80 with a device pixel ratio of 2, the logo takes 40×40 logical pixels,
    // matching the label's fixed size, and stays sharp on high-density screens.
    logo_pixmap = logo_pixmap.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo_pixmap.setDevicePixelRatio(2.0);
    logo->setPixmap(logo_pixmap);
  }
  header_layout->addWidget(logo, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  titles->addWidget(label(QString::fromUtf8(APP_NAME), QStringLiteral("title")));
  auto* subtitle = label(QStringLiteral("Underwater photo & video"), QStringLiteral("subtitle"));
  subtitle->setWordWrap(true);
  titles->addWidget(subtitle);
  header_layout->addLayout(titles, 1);
  page->addWidget(header);
  page->addWidget(divider());

  // The folder row, from the file list.
  file_list_ = new FileListPanel(settings_);
  auto* folder_row = new QHBoxLayout;
  folder_row->setSpacing(16);
  folder_row->addWidget(file_list_->browse_part());
  folder_row->addWidget(file_list_->path_part(), 1);
  folder_row->addWidget(file_list_->recursive_part());
  page->addLayout(folder_row);

  // The workspace: the file list's and the preview's parts in one grid, dimmed
  // while no folder is loaded.
  workspace_ = new QWidget;
  name_part(workspace_, "workspace");
  workspace_opacity_ = new QGraphicsOpacityEffect(workspace_);
  workspace_->setGraphicsEffect(workspace_opacity_);
  // A vertical Maximum policy keeps the workspace no taller than its hint; the stretch added after
  // it takes the spare height.
  workspace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  workspace_layout_ = new QGridLayout(workspace_);
  workspace_layout_->setContentsMargins(0, 0, 0, 0);
  workspace_layout_->setHorizontalSpacing(24);
  workspace_layout_->setVerticalSpacing(12);
  preview_ = new PreviewPanel;
  page->addWidget(workspace_);
  page->addStretch(1);
  // Cleared so that layout_workspace, which returns early when the mode is unchanged, places the
  // parts on this first call.
  compact_workspace_.reset();
  layout_workspace();
  page->addWidget(divider());

  // The batch display.
  batch_ = new BatchPanel;
  page->addWidget(batch_);

  scroll->setWidget(root);
  setCentralWidget(scroll);

  connect(file_list_, &FileListPanel::scan_requested, this, &MainWindow::scan);
  connect(file_list_, &FileListPanel::selection_changed, this, &MainWindow::selection_changed);
  connect(file_list_, &FileListPanel::checks_changed, this, &MainWindow::update_controls);
  connect(preview_, &PreviewPanel::preview_requested, this, &MainWindow::preview);
  connect(batch_, &BatchPanel::convert_requested, this, &MainWindow::convert);
  connect(batch_, &BatchPanel::cancel_requested, this, &MainWindow::cancel);
  connect(file_list_, &FileListPanel::compare_requested, this, &MainWindow::open_compare);
  connect(preview_, &PreviewPanel::compare_requested, this, &MainWindow::open_compare);
  connect(preview_, &PreviewPanel::save_lut_requested, this, &MainWindow::choose_lut_destination);
  // Slider changes reach an open compare window at once. compare_ stays null until open_compare
  // first makes it.
  connect(preview_, &PreviewPanel::adjustments_changed, this, [this] {
    if (compare_) compare_->set_adjustments(preview_->adjustments());
  });

  // The dimmed, no-folder state.
  update_controls();
}

MainWindow::~MainWindow() {
  // The panels outlive this body; keep their last signals away from a window
  // whose fields are already gone.
  for (QObject* panel : std::initializer_list<QObject*>{file_list_, preview_, batch_})
    disconnect(panel, nullptr, this, nullptr);
  // The window can be destroyed without a close event (for example by its
  // owner): stop the job and wait for it, since it uses the window's Engine.
  if (worker_) {
    // Setting the token asks the job to stop at its next check, and wait blocks until the thread
    // has ended.
    worker_->cancel.set();
    worker_->wait();
  }
  // Moves a running header check onto the retired list with its token set, so the loop below waits
  // for it as well.
  stop_header_check();
  // A stopped check ends at its next file; the window's end waits for it.
  for (QThread* job : retired_header_jobs_) {
    job->wait();
    delete job;
  }
  // A LUT save has no token, so the window waits for it to finish writing.
  if (lut_job_) {
    lut_job_->wait();
    delete lut_job_;
  }
  // Pops the hourglass pushed in update_controls, so the application's override cursor does not
  // outlive the window.
  if (has_preview_cursor_) {
    QApplication::restoreOverrideCursor();
    has_preview_cursor_ = false;
  }
}

// Places the six parts in one column when the window is under 1000 pixels wide and in two columns
// otherwise, rebuilding only when that choice flips. Resizing from 1200 to 1100 does nothing;
// resizing from 1100 to 990 rebuilds the grid.
void MainWindow::layout_workspace() {
  const bool compact = width() < 1000;
  if (compact_workspace_ == compact) return;
  compact_workspace_ = compact;
  QWidget* const heading = file_list_;
  QWidget* const table = file_list_->table_part();
  QWidget* const detail = file_list_->detail_part();
  QWidget* const title = preview_->title_part();
  QWidget* const images = preview_->image_part();
  QWidget* const controls = preview_;
  // Every part is taken out first, so no part is added to the grid twice. The file list and
  // preview panels themselves serve as the heading and controls parts.
  for (QWidget* item : {heading, table, title, images, controls, detail}) workspace_layout_->removeWidget(item);
  file_list_->set_table_height_range(compact ? 150 : 180, compact ? 190 : 300);
  workspace_layout_->setColumnStretch(0, 1);
  // In two columns the preview takes three times the file list's share of spare width; in one
  // column, column 0 takes all of it.
  workspace_layout_->setColumnStretch(1, compact ? 0 : 3);
  if (compact) {
    workspace_layout_->addWidget(heading, 0, 0);
    workspace_layout_->addWidget(table, 1, 0);
    workspace_layout_->addWidget(title, 2, 0);
    workspace_layout_->addWidget(images, 3, 0);
    workspace_layout_->addWidget(controls, 4, 0);
    workspace_layout_->addWidget(detail, 5, 0);
  } else {
    // The table and the images share row 1, so their bottom edges line up.
    workspace_layout_->addWidget(heading, 0, 0, Qt::AlignBottom);
    workspace_layout_->addWidget(title, 0, 1);
    workspace_layout_->addWidget(table, 1, 0);
    workspace_layout_->addWidget(images, 1, 1);
    workspace_layout_->addWidget(detail, 2, 0, Qt::AlignTop);
    workspace_layout_->addWidget(controls, 2, 1);
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (batch_) layout_workspace();  // the last panel to be made
}

// Recomputes every enabled and visible flag from the current state: whether a job runs and of
// which kind, the loaded folder, its files, the checked rows, the output folder and the cancel
// token. It can be called any number of times, because the dimming and cursor steps act only when
// their state changes.
void MainWindow::update_controls() {
  const bool is_busy = busy();
  const bool previewing = running(JobKind::Preview);
  const bool loaded = file_list_->folder().has_value();
  const bool refreshing = previewing && preview_->refreshing();
  const bool files_present = !file_list_->files().empty();
  const auto count = static_cast<int>(file_list_->checked_rows().size());
  const bool output_known = batch_->output().has_value();
  // Short-circuited, so worker_ is read only when busy() holds.
  const bool token_set = is_busy && worker_->cancel.is_set();
  // Disabling the focused control moves the focus on to the next one, and the
  // page would scroll to wherever it lands: keep the page where the user has it.
  QWidget* const focused = QApplication::focusWidget();
  const int page_top = scroll_->verticalScrollBar()->value();
  const int page_left = scroll_->horizontalScrollBar()->value();

  // 1. Dimming, only when the loaded state changes.
  if (folder_loaded_ != loaded) {
    folder_loaded_ = loaded;
    workspace_->setEnabled(loaded);
    workspace_opacity_->setOpacity(loaded ? 1.0 : 0.4);
    // The effect is switched off once a folder is loaded, so the full-opacity workspace is painted
    // without it.
    workspace_opacity_->setEnabled(!loaded);
    file_list_->set_browse_primary(!loaded);
  }

  // 2. The hourglass: pushed once when a preview starts, popped once after it.
  if (previewing && !has_preview_cursor_) {
    QApplication::setOverrideCursor(preview_cursor_);
    has_preview_cursor_ = true;
  } else if (!previewing && has_preview_cursor_) {
    QApplication::restoreOverrideCursor();
    has_preview_cursor_ = false;
  }

  // 3. Controls.
  file_list_->set_folder_controls(!is_busy, loaded && !is_busy);
  preview_->set_sliders_enabled(loaded && files_present && !is_busy);
  BatchControls batch;
  // During a preview the convert button stays visible but disabled, and cancel and the per-file
  // progress stay hidden. During a scan or conversion cancel shows instead, enabled until the
  // token is set.
  batch.convert_enabled = !is_busy && count > 0;
  batch.checked_count = count;
  batch.convert_visible = !is_busy || previewing;
  batch.cancel_enabled = is_busy && !token_set;
  batch.cancel_visible = is_busy && !previewing;
  batch.open_enabled = output_known;
  // The open-output button stays visible during a refresh preview, but not during a first preview
  // of a file or during any other job.
  batch.open_visible = loaded && output_known && (!is_busy || refreshing);
  batch.file_progress_visible = is_busy && !previewing;
  batch.overall_visible = running(JobKind::Convert);
  batch.detail_visible = (!previewing || refreshing) && batch_->has_detail();
  batch_->set_controls(batch);
  // The file list stays usable during a preview so the user can pick another file;
  // selection_changed then stops the preview and replaces it.
  file_list_->set_list_controls(loaded && (!is_busy || previewing), files_present && (!is_busy || previewing),
                                !is_busy || previewing);
  if (QApplication::focusWidget() != focused) {
    scroll_->verticalScrollBar()->setValue(page_top);
    scroll_->horizontalScrollBar()->setValue(page_left);
  }
}

// Every caller checks busy() first, so worker_ holds at most one job and kind_ describes it until
// the next start.
void MainWindow::start(JobKind kind, Job function) {
  kind_ = kind;
  worker_ = new Worker(std::move(function), this);
  connect(worker_, &Worker::result, this, &MainWindow::result);
  connect(worker_, &Worker::error, this, &MainWindow::error);
  connect(worker_, &Worker::progress, this, &MainWindow::progress);
  connect(worker_, &QThread::finished, this, &MainWindow::finished);
  // Only a scan puts the file progress into its busy state; finished takes it out again.
  batch_->set_file_progress_busy(kind == JobKind::Scan);
  // Focus is recorded before and after update_controls disables controls, so restore_focus can
  // tell whether the focus moved only because of that disabling.
  focus_before_job_ = QApplication::focusWidget();
  update_controls();
  focus_during_job_ = QApplication::focusWidget();
  emit job_started(kind);
  worker_->start();
}

void MainWindow::finished() {
  if (worker_) {
    // finished is emitted just before the thread ends; wait for the end so
    // that the deferred deletion never meets a running thread.
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
  }
  batch_->set_file_progress_busy(false);
  // No row of an ended batch still reads "Queued", whatever ended it.
  if (kind_ == JobKind::Convert) file_list_->end_batch();
  update_controls();
  restore_focus();
  // With the controls back, at most one follow-up runs: a close asked for during the job, a prompt
  // for another output folder, or a preview requested while this job ran.
  if (closing_)
    close();
  else if (output_refused_)
    choose_output_root(*std::exchange(output_refused_, std::nullopt));
  else if (preview_->has_pending())
    preview();
}

void MainWindow::restore_focus() {
  // Only while the focus is still where disabling put it: a control the user
  // chose during the job keeps it.
  QWidget* const before = focus_before_job_;
  focus_before_job_.clear();
  // Example: focus was on control A, disabling moved it to B, and it is still on B, so it returns
  // to A. If the user moved it to C, or A was never disabled (A equals B), nothing changes.
  if (!before || before == focus_during_job_ || QApplication::focusWidget() != focus_during_job_) return;
  if (before->isEnabled() && before->isVisible()) before->setFocus(Qt::OtherFocusReason);
}

// Also drops a queued preview request, so finished does not start it after the stop. The job
// itself ends when it next checks the token.
void MainWindow::cancel() {
  preview_->forget_pending();
  if (!worker_) return;
  worker_->cancel.set();
  if (kind_ != JobKind::Preview) batch_->set_status(QStringLiteral("Cancelling… completed files will be kept."));
  update_controls();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A save is the user's work: stopping it is theirs to decide. A preview
  // or a scan is simply stopped.
  if (running(JobKind::Convert) && !closing_ && !worker_->cancel.is_set() && !confirm_close_during_save()) {
    event->ignore();
    return;
  }
  // Any running job delays the close. closing_ is set and the job is told to stop; finished then
  // calls close() again, and with worker_ null the event is accepted.
  if (worker_) {
    closing_ = true;
    cancel();
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::result(const JobResult& record) {
  // A preview overtaken by a newer request, or told to stop, is dropped.
  if (running(JobKind::Preview) && (preview_->has_pending() || worker_->cancel.is_set())) return;
  // Each branch also checks kind_, so a result whose type does not match the job that was started
  // is ignored.
  std::visit(overloaded{
                 [this](const CancelledResult&) { batch_->set_status(QStringLiteral("Cancelled.")); },
                 [this](const ScanResult& scan) {
                   if (kind_ == JobKind::Scan) scan_result(scan);
                 },
                 [this](const PreviewResult& shown) {
                   if (kind_ == JobKind::Preview) preview_result(shown);
                 },
                 [this](const BatchReport& report) {
                   if (kind_ == JobKind::Convert) convert_result(report);
                 },
                 [this](const OutputRefused& refused) {
                   if (kind_ != JobKind::Convert) return;
                   // Asked once the job has ended, from finished.
                   output_refused_ = refused.message;
                   batch_->set_status(refused.message);
                 },
             },
             record);
}

void MainWindow::error(const QString& message) {
  if (kind_ == JobKind::Preview) {
    preview_error(message);
    return;
  }
  // For a scan or conversion the status gets a generic line, the detail a shortened form of the
  // message, and a warning dialog the full text.
  batch_->set_status(QStringLiteral("Could not complete this operation."));
  batch_->set_detail(first_line(message, 180));
  QMessageBox::warning(this, QString::fromUtf8(APP_NAME), message);
}

void MainWindow::progress(const JobProgressValue& value) {
  // Preview pairs are not shown: the hourglass stands for them.
  if (const auto* event = std::get_if<BatchEvent>(&value)) batch_progress(*event);
}

// --- the folder and its files ----------------------------------------------

void MainWindow::scan() {
  if (busy()) return;
  const std::optional<fs::path> folder = file_list_->chosen_folder();
  if (!folder) {
    batch_->set_status(QStringLiteral("Choose or enter a folder first."));
    return;
  }
  const bool include_subfolders = file_list_->include_subfolders();
  // The old listing, pending preview, output folder and header check are all dropped before the
  // job starts, so nothing of the previous folder carries over into the new listing.
  invalidate_folder();
  batch_->set_status(QStringLiteral("Looking for photos and videos…"));
  // The folder and flag are captured by value, because the lambda runs on the worker thread after
  // this method has returned.
  start(JobKind::Scan, [resolved = *folder, include_subfolders](const CancelToken& cancel, const JobProgress&) {
    return JobResult{ScanResult{resolved, Engine::scan_folder(resolved, include_subfolders, cancel)}};
  });
}

void MainWindow::invalidate_folder() {
  stop_header_check();
  preview_->forget_pending();
  batch_->set_output(std::nullopt);
  output_root_.reset();
  file_list_->clear();
  preview_->clear();
  batch_->set_status(QStringLiteral("Open a folder to see its files."));
  update_controls();
}

void MainWindow::scan_result(const ScanResult& record) {
  file_list_->show_scan(record);
  batch_->set_status(record.files.empty() ? QStringLiteral("No supported files found in this folder.") : QString());
  batch_->set_detail(QString());
  batch_->reset_overall();
  // The check runs on its own thread next to the scan's worker, which is still counted as running
  // here.
  start_header_check();
  // The selection reaches selection_changed, which only records the first
  // file: the scan's worker is still present, and its finished starts it.
  file_list_->select_first();
}

// --- the preview -------------------------------------------------------------

void MainWindow::selection_changed(const std::optional<fs::path>& file) {
  // The preview is cleared and any earlier request is replaced by one for the new file. A running
  // preview is told to stop, and result later drops its output because a request is pending.
  // Without a job the preview starts at once; otherwise finished starts it.
  preview_->clear();
  preview_->forget_pending();
  if (file) preview_->request(*file);
  if (running(JobKind::Preview)) worker_->cancel.set();
  update_controls();
  if (!busy()) preview();
}

// Takes the pending request and runs it on the worker. A refresh of the same file keeps the status
// and detail lines; a request for a new file clears them.
void MainWindow::preview() {
  if (busy() || !preview_->has_pending()) return;
  const std::optional<PreviewRequest> request = preview_->take_request();
  if (!request) return;
  if (!request->refreshing) {
    batch_->set_status(QString());
    batch_->set_detail(QString());
  }
  // The job gets a pointer to engine_, and the destructor waits for the worker, so the Engine
  // outlives the job.
  Engine* engine = &engine_;
  start(JobKind::Preview, [engine, request = *request](const CancelToken& cancel, const JobProgress& progress) {
    // Adapts the engine's progress callback to PreviewProgress values. It captures progress by
    // reference, which holds because forward is used only inside this call.
    const Progress forward = [&progress](double fraction, const std::string& message) {
      progress(PreviewProgress{fraction, QString::fromStdString(message)});
    };
    return JobResult{engine->preview(request.file, request.adjustments, cancel, forward)};
  });
}

void MainWindow::preview_result(const PreviewResult& record) {
  const bool new_file = preview_->show_result(record);
  // An open compare window follows the file shown, and its values.
  if (compare_ && record.analysis) compare_->show_file(record.path, record.analysis, preview_->adjustments());
  // Status and detail are cleared only when a different file is shown; a refresh of the same file
  // leaves them as they are.
  if (!new_file) return;
  batch_->set_status(QString());
  batch_->set_detail(QString());
}

void MainWindow::preview_error(const QString& message) {
  // A failure of a preview that was overtaken or told to stop is not shown, matching the guard in
  // result.
  if (preview_->has_pending() || (worker_ && worker_->cancel.is_set())) return;
  const QString name = preview_->show_failure(message);
  batch_->set_status(QStringLiteral("Preview unavailable."));
  batch_->set_detail(name);
}

// --- batches -----------------------------------------------------------------

void MainWindow::convert() {
  // Does nothing while a job runs or when no folder or files are loaded. begin_batch gives the
  // files to convert and may still give none.
  if (busy() || file_list_->files().empty() || !file_list_->folder()) return;
  std::vector<fs::path> files = file_list_->begin_batch();
  if (files.empty()) return;
  const fs::path folder = *file_list_->folder();
  const Adjustments adjustments = preview_->adjustments();
  // An empty path is passed while output_root_ is unset. output_root_ is set only by
  // choose_output_root and cleared by invalidate_folder.
  const fs::path root = output_root_.value_or(fs::path());
  // Counts files ended as Done or Error; the close question quotes this count.
  batch_finished_ = 0;
  batch_->begin();
  Engine* engine = &engine_;
  start(JobKind::Convert, [engine, files = std::move(files), folder, adjustments, root](const CancelToken& cancel,
                                                                                        const JobProgress& progress) {
    // Each BatchEvent is forwarded as a JobProgressValue and reaches batch_progress through
    // progress.
    const BatchProgress forward = [&progress](const BatchEvent& event) { progress(event); };
    try {
      return JobResult{engine->convert(files, folder, adjustments, cancel, forward, root)};
    } catch (const FolderError& e) {
      // Only the output folder's own folders fail this way before the batch
      // starts (a file's folder fails that file alone); another place may do.
      if (!e.unwritable()) throw;
      return JobResult{OutputRefused{QString::fromStdString(e.what())}};
    }
  });
}

// Loops until the user cancels, or picks a folder that check_output_root accepts for this source;
// each rejection's message becomes the next prompt's text. An accepted folder is kept for later
// batches, and the conversion restarts at once.
void MainWindow::choose_output_root(QString message) {
  const std::optional<fs::path> source = file_list_->folder();
  // Nothing happens without a loaded folder or while a job runs, since convert needs both.
  if (!source || busy()) return;
  for (;;) {
    batch_->set_status(message);
    const auto answer = QMessageBox::warning(
        this, QString::fromUtf8(APP_NAME),
        message + QStringLiteral("\n\nChoose another folder to hold the corrected copies. The originals stay where "
                                 "they are."),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok) return;
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder for the corrected copies"),
                                          output_root_ ? to_qstring(*output_root_) : QDir::homePath());
    if (chosen.isEmpty()) return;
    try {
      check_output_root(*source, to_path(chosen));
    } catch (const std::exception& e) {
      message = QString::fromStdString(e.what());
      continue;
    }
    output_root_ = to_path(chosen);
    convert();
    return;
  }
}

void MainWindow::batch_progress(const BatchEvent& event) {
  if (event.status == FileStatus::Done || event.status == FileStatus::Error) ++batch_finished_;
  batch_->show_event(event, file_list_->batch_file(event.index));
  file_list_->show_batch_event(event);
}

// The second value is the number of batch files missing from the report, clamped at zero. A batch
// of 10 with 7 reported gives 3; with 12 reported it gives 0.
void MainWindow::convert_result(const BatchReport& report) {
  const std::size_t batch_size = file_list_->batch_size();
  batch_->show_report(report, batch_size - std::min(batch_size, report.files.size()));
}

bool MainWindow::confirm_close_during_save() {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(APP_NAME),
                  QStringLiteral("A save is running (%1 of %2 files done). Stop it and close the window?")
                      .arg(batch_finished_)
                      .arg(file_list_->batch_size()),
                  QMessageBox::NoButton, this);
  // Keep saving is both the default and the escape button, so neither Enter nor Escape stops the
  // save.
  QPushButton* keep = box.addButton(QStringLiteral("Keep saving"), QMessageBox::RejectRole);
  QPushButton* stop = box.addButton(QStringLiteral("Stop and close"), QMessageBox::AcceptRole);
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  // The save may have ended while the question was open; closing is then plain.
  return box.clickedButton() == stop;
}

// --- the header check --------------------------------------------------------

void MainWindow::start_header_check() {
  // Runs check_headers over the listed files on a low-priority thread of its own, next to any
  // worker job. Each batch of results is posted back to the window's thread. The generation number
  // taken here lets header_checks drop batches from a check that has since been stopped.
  stop_header_check();
  const std::vector<fs::path> files = file_list_->files();
  headers_checked_ = 0;
  if (files.empty()) return;
  file_list_->show_check_progress(0);
  header_token_ = std::make_shared<CancelToken>();
  const unsigned generation = ++header_generation_;
  // The QPointer lets every queued call test whether the window still exists before touching it.
  QPointer<MainWindow> self(this);
  header_job_ = QThread::create([self, files, generation, token = header_token_] {
    try {
      check_headers(files, *token, [&](std::vector<HeaderCheck> checks) {
        // QueuedConnection runs the lambda later in the window's event loop, never on the check
        // thread.
        QMetaObject::invokeMethod(
            self,
            [self, generation, checks = std::move(checks)] {
              if (self) self->header_checks(generation, checks);
            },
            Qt::QueuedConnection);
      });
    } catch (const Cancelled&) {
      // Stopped by a new listing or the window's end; nothing to show.
    } catch (const std::exception& e) {
      // check_header turns a file's failure into its row's problem; only the
      // machinery itself (threads, memory) gets here. The rows stay as listed.
      QMetaObject::invokeMethod(
          self,
          [self, generation, message = QString::fromUtf8(e.what())] {
            // The problem is shown only for the current check, and only when no job's status line
            // would be overwritten.
            if (self && generation == self->header_generation_ && !self->busy())
              self->batch_->set_status(QStringLiteral("The files could not be checked before saving: ") + message);
          },
          Qt::QueuedConnection);
    }
  });
  // The thread deletes itself once ended. A retired check is only taken off the list, while the
  // current one also sets the progress to every file checked.
  connect(header_job_, &QThread::finished, this, [this, job = header_job_] {
    job->wait();
    job->deleteLater();
    if (job != header_job_) {
      retired_header_jobs_.erase(std::remove(retired_header_jobs_.begin(), retired_header_jobs_.end(), job),
                                 retired_header_jobs_.end());
      return;
    }
    header_job_ = nullptr;
    file_list_->show_check_progress(file_list_->files().size());
  });
  header_job_->start(QThread::LowPriority);
}

void MainWindow::stop_header_check() {
  if (!header_job_) return;
  // Not waited for: a file that is slow to open (a RAW file's identification,
  // a video on a slow drive) must not hold up the window. The job ends at its
  // next check point and is deleted once it has; its outcomes, of an older
  // generation, are dropped.
  header_token_->set();
  retired_header_jobs_.push_back(header_job_);
  header_job_ = nullptr;
}

void MainWindow::header_checks(unsigned generation, const std::vector<HeaderCheck>& checks) {
  // Drops batches from a stopped or older check. For example, a batch posted by generation 3 that
  // arrives after a rescan has made generation 4 is ignored.
  if (generation != header_generation_ || !header_job_) return;
  headers_checked_ += checks.size();
  file_list_->show_checks(checks);
  file_list_->show_check_progress(headers_checked_);
  update_controls();
}

// --- compare and LUT ---------------------------------------------------------

CompareWindow* MainWindow::compare_window() const { return compare_; }

// Needs a preview that is shown, analysed and not failed. The compare window is made once, with
// this window as its parent, and reused after that.
void MainWindow::open_compare() {
  const std::optional<PreviewResult>& shown = preview_->shown();
  if (!shown || !shown->analysis || preview_->failed()) return;
  if (!compare_) compare_ = new CompareWindow(this);
  compare_->show_file(shown->path, shown->analysis, preview_->adjustments());
  compare_->show();
  compare_->raise();
  compare_->activateWindow();
}

void MainWindow::choose_lut_destination() {
  const std::optional<PreviewResult>& shown = preview_->shown();
  if (!shown || !shown->analysis || preview_->failed() || lut_job_) return;
  const fs::path source = shown->path;
  // Starts in the loaded folder, or else the source's own folder, with the name that
  // default_lut_name gives.
  const fs::path start =
      (file_list_->folder() ? *file_list_->folder() : source.parent_path()) / default_lut_name(source);
  // The window asks about an existing file itself, in save_lut.
  QString chosen =
      QFileDialog::getSaveFileName(this, QStringLiteral("Save LUT"), to_qstring(start),
                                   QStringLiteral("Cube LUT (*.cube)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  // For example, grade becomes grade.cube, while GRADE.CUBE is kept as it is.
  if (!chosen.endsWith(QStringLiteral(".cube"), Qt::CaseInsensitive)) chosen += QStringLiteral(".cube");
  save_lut(to_path(chosen));
}

void MainWindow::save_lut(const fs::path& destination) {
  const std::optional<PreviewResult>& shown = preview_->shown();
  if (!shown || !shown->analysis || preview_->failed() || lut_job_) return;
  std::error_code ec;
  // symlink_status counts a link, even a broken one, as existing. If the status cannot be read,
  // the file counts as absent and no question is asked.
  const bool exists = fs::exists(fs::symlink_status(destination, ec));
  if (exists) {
    const auto answer =
        QMessageBox::question(this, QString::fromUtf8(APP_NAME),
                              QStringLiteral("%1 already exists. Replace it?").arg(to_qstring(destination.filename())),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  const fs::path source = shown->path;
  const AnalysisPtr analysis = shown->analysis;
  const Adjustments adjustments = preview_->adjustments();
  QPointer<MainWindow> self(this);
  lut_job_ = QThread::create([self, source, destination, analysis, adjustments, exists] {
    QString message;
    try {
      fathomly::save_lut(source, destination, plan(analysis->profile, adjustments), 65, exists);
    } catch (const std::exception& e) {
      message = QString::fromUtf8(e.what());
      // An exception with an empty message still yields text, because an empty message means
      // success below.
      if (message.isEmpty()) message = QStringLiteral("The LUT could not be saved.");
    }
    // The outcome is posted to the window's thread. There the thread is waited for and deleted,
    // and clearing lut_job_ allows the next save.
    QMetaObject::invokeMethod(
        self,
        [self, destination, message] {
          if (!self) return;
          self->lut_job_->wait();
          self->lut_job_->deleteLater();
          self->lut_job_ = nullptr;
          if (message.isEmpty()) {
            self->batch_->set_status(QStringLiteral("LUT saved: ") + to_qstring(destination.filename()));
          } else {
            self->batch_->set_status(QStringLiteral("Could not save the LUT."));
            QMessageBox::warning(self, QString::fromUtf8(APP_NAME), message);
          }
          // lut_saved carries an empty string on success and the error text otherwise.
          emit self->lut_saved(message);
        },
        Qt::QueuedConnection);
  });
  batch_->set_status(QStringLiteral("Saving LUT…"));
  lut_job_->start();
}

}  // namespace fathomly
