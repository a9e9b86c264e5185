#pragma once
#include <QCursor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/jobs.h"
#include "app/worker.h"
#include "engine/engine.h"
#include "engine/header_check.h"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGraphicsOpacityEffect;
class QGridLayout;
class QLabel;
class QResizeEvent;
class QScrollArea;
class QSettings;
class QThread;

namespace fathomly {

class BatchPanel;
class CompareWindow;
class FileListPanel;
class PreviewPanel;

// The program's only window. It builds the page around three panels (the
// file list, the preview and the batch display), owns the settings store, the
// one Engine and the one Worker of the running job, routes each job's result,
// error and progress to the panels, and derives every control's state from
// the window's state in update_controls.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The worker of the running job, or nullptr while no job runs.
  Worker* worker() const { return worker_; }
  bool busy() const { return worker_ != nullptr; }

  // Starts a job; callers make sure no job runs.
  void start(JobKind kind, Job function);
  // Derives every control's enabled, visible and dimmed state from the window's state.
  void update_controls();
  // Opens a folder named from outside the dialog (the command line, a drop)
  // as choosing it with "Open folder…" does: shows it, remembers it as
  // last_folder and scans it. A relative path is taken from the current
  // folder. A path that is no existing folder is not remembered, and its
  // scan reports it as for a folder chosen in the dialog. Does nothing
  // while a job runs.
  void open_folder(const QString& folder);

  // The compare window of the file shown in the preview, opened (or brought
  // forward) for it; nothing without a preview on display. Null while none is open.
  void open_compare();
  CompareWindow* compare_window() const;
  // Whether the listed files' headers are still being checked.
  bool checking_headers() const { return header_job_ != nullptr; }
  // Saves the shown file's correction as a 65-point cube LUT at
  // `destination` on a thread of its own; an existing file is replaced only
  // when the user agrees. Nothing without a preview on display.
  void save_lut(const std::filesystem::path& destination);
  bool saving_lut() const { return lut_job_ != nullptr; }

 public slots:
  // Scans the folder in the folder field; nothing while a job runs.
  void scan();
  // Starts the waiting preview; nothing while a job runs.
  void preview();
  // Starts a batch over the checked rows; nothing while a job runs.
  void convert();
  void cancel();

  // Slots of the running worker.
  void result(const fathomly::JobResult& record);
  void error(const QString& message);
  void progress(const fathomly::JobProgressValue& value);
  void finished();

 public slots:
  // Asks where to save the shown file's LUT, then saves it.
  void choose_lut_destination();

 signals:
  // Emitted by start() once the new worker is connected and before its thread runs.
  void job_started(fathomly::JobKind kind);
  // A LUT was saved (`message` empty) or could not be (`message` says why).
  void lut_saved(const QString& message);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A single local folder dragged onto the window is opened when dropped.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool running(JobKind kind) const { return worker_ && kind_ == kind; }
  // Places the panels' parts for a window below 1000 pixels wide (one
  // column) or from 1000 pixels (file list beside the preview).
  void layout_workspace();
  // Forgets the loaded folder and everything derived from it.
  void invalidate_folder();
  void selection_changed(const std::optional<std::filesystem::path>& file);
  // Gives the focus back to the control a finished job took it from.
  void restore_focus();

  void scan_result(const ScanResult& record);
  void preview_result(const PreviewResult& record);
  void preview_error(const QString& message);
  void batch_progress(const BatchEvent& event);
  void convert_result(const BatchReport& report);
  // The loaded folder cannot hold the output folder (`message` says why):
  // asks for another folder to hold it, and saves there. A chosen folder that
  // cannot serve gets its own sentence and a second chance; the user may
  // give up at any step.
  void choose_output_root(QString message);
  // Starts the header check of the listed files; stops a running one first.
  void start_header_check();
  void stop_header_check();
  void header_checks(unsigned generation, const std::vector<HeaderCheck>& checks);
  // Asks whether a close during a save may stop it; true to stop and close.
  bool confirm_close_during_save();

  QSettings* settings_;
  Engine engine_;
  Worker* worker_ = nullptr;
  JobKind kind_ = JobKind::Scan;  // of the last started job; kept after it ends
  bool closing_ = false;          // a close was asked for while a job ran
  // The folder chosen to hold the output folder because the loaded folder
  // cannot be written; kept until another folder is loaded.
  std::optional<std::filesystem::path> output_root_;
  // Why the last conversion could not make its output folder, until the
  // window asks for another place once the job has ended.
  std::optional<QString> output_refused_;
  QCursor preview_cursor_;
  bool has_preview_cursor_ = false;
  std::optional<bool> folder_loaded_;      // the loaded state last applied to the workspace
  std::optional<bool> compact_workspace_;  // the arrangement last applied
  // Focus across a job: the control the user was using when it started (a
  // job disables most controls, and Qt moves the focus off a disabled one),
  // and where the focus went then.
  QPointer<QWidget> focus_before_job_;
  QPointer<QWidget> focus_during_job_;

  // The header check's thread and token; `header_generation_` tells its
  // outcomes from those of a check already stopped.
  QThread* header_job_ = nullptr;
  std::vector<QThread*> retired_header_jobs_;  // stopped, not yet ended
  std::shared_ptr<CancelToken> header_token_;
  unsigned header_generation_ = 0;
  std::size_t headers_checked_ = 0;
  QThread* lut_job_ = nullptr;
  std::size_t batch_finished_ = 0;  // files of the running batch saved or failed so far
  QPointer<CompareWindow> compare_;

  QScrollArea* scroll_ = nullptr;
  QWidget* workspace_ = nullptr;
  QGraphicsOpacityEffect* workspace_opacity_ = nullptr;
  QGridLayout* workspace_layout_ = nullptr;
  FileListPanel* file_list_ = nullptr;
  PreviewPanel* preview_ = nullptr;
  BatchPanel* batch_ = nullptr;
};

}  // namespace fathomly
