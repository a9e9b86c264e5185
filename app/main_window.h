#pragma once
#include <QCursor>
#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/image_panel.h"
#include "app/jobs.h"
#include "app/widgets.h"
#include "app/worker.h"
#include "engine/engine.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QGraphicsOpacityEffect;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QSlider;
class QTableWidget;
class QTableWidgetItem;

namespace fathomly {

// The program's only window. It owns every widget, the settings store and the
// one Engine, and runs at most one background job at a time on a Worker.
// Widget and state fields are public so that the installation self-test and
// the tests can drive and inspect the real window.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // --- state --------------------------------------------------------------
  QSettings* settings = nullptr;
  Worker* worker = nullptr;
  std::optional<QString> mode;
  std::vector<std::filesystem::path> files;
  std::vector<int> batch_rows;
  QCursor _preview_cursor;
  bool _has_preview_cursor = false;
  bool _refreshing_preview = false;
  bool _preview_failed = false;
  std::optional<bool> _folder_loaded;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> output;
  std::optional<PreviewResult> preview_data;
  std::optional<std::filesystem::path> pending_preview;
  std::optional<std::filesystem::path> preview_path;
  bool closing = false;
  std::optional<bool> _compact_workspace;
  int _file_column_width = 200;  // the file-name column's width as last set by the user
  bool _fitting_columns = false;
  Engine engine;

  // --- widgets ------------------------------------------------------------
  QScrollArea* scroll = nullptr;
  QLabel* logo = nullptr;
  QPushButton* browse_button = nullptr;
  QLineEdit* path = nullptr;
  QCheckBox* recursive = nullptr;
  QWidget* workspace = nullptr;
  QGraphicsOpacityEffect* workspace_opacity = nullptr;
  QGridLayout* workspace_layout = nullptr;
  QWidget* file_heading = nullptr;
  SelectAllCheckBox* select_all = nullptr;
  QLabel* file_count = nullptr;
  QTableWidget* table = nullptr;
  QLabel* selection_detail = nullptr;
  QLabel* preview_title = nullptr;
  QFrame* image_area = nullptr;
  ImagePanel* before = nullptr;
  ImagePanel* after = nullptr;
  QFrame* preview_controls = nullptr;
  QLabel* profile_text = nullptr;
  QLabel* warning = nullptr;
  QLabel* strength_title = nullptr;
  QSlider* strength = nullptr;
  QLabel* strength_label = nullptr;
  QLabel* recovery_title = nullptr;
  QSlider* recovery = nullptr;
  QLabel* recovery_label = nullptr;
  QLabel* contrast_title = nullptr;
  QSlider* contrast = nullptr;
  QLabel* contrast_label = nullptr;
  QLabel* status = nullptr;
  QPushButton* open_button = nullptr;
  QPushButton* cancel_button = nullptr;
  QPushButton* convert_button = nullptr;
  QLabel* progress_detail = nullptr;
  QProgressBar* file_progress = nullptr;
  QProgressBar* overall = nullptr;

  // --- jobs and controls --------------------------------------------------
  // Starts a job; callers make sure no job runs.
  void start(const QString& job_mode, Job function);
  void update_controls();
  void layout_workspace();
  void clear_preview();

  // --- folder and file list -----------------------------------------------
  void scan();
  void invalidate_folder();
  std::vector<int> checked_rows() const;
  void sync_selection();
  // Narrows the file-name column, never beyond the width the user gave it,
  // so that the "Type" and "Status" columns stay in view.
  void fit_file_column();
  // Where the folder dialog opens: the shown or remembered folder, or its
  // nearest existing ancestor, or the home folder.
  QString dialog_start_folder() const;

  // --- preview ------------------------------------------------------------
  void preview();

 public slots:
  void result(const QVariant& record);
  void error(const QString& message);
  void progress(const QVariant& value);
  void finished();
  void cancel();

  void browse();
  void rescan();
  void toggle_all(bool checked);
  void file_check_changed(QTableWidgetItem* item);

  void selection_changed();
  void strength_changed(int value);
  void recovery_changed(int value);
  void contrast_changed(int value);

  void convert();
  void open_output();

 signals:
  // Emitted by start() once the new worker is connected and before its thread runs.
  void job_started(const QString& mode);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool busy() const { return worker != nullptr; }
  bool job_is(const char* name) const { return mode && *mode == QLatin1String(name); }

  void scan_result(const ScanResult& record);
  void preview_result(const PreviewResult& record);
  void preview_error(const QString& message);
  void batch_progress(const BatchEvent& event);
  void convert_result(const BatchReport& report);
};

}  // namespace fathomly
