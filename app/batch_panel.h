#pragma once
#include <QFrame>
#include <QString>
#include <filesystem>
#include <optional>

#include "engine/batch_event.h"
#include "engine/batch_report.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fathomly {

// What the window's update_controls decides for the batch panel's controls.
struct BatchControls {
  bool convert_enabled = false;
  int checked_count = 0;  // for the "Save files" tooltip
  bool convert_visible = true;
  bool cancel_enabled = false;
  bool cancel_visible = false;
  bool open_enabled = false;
  bool open_visible = false;
  bool file_progress_visible = false;
  bool overall_visible = false;
  bool detail_visible = false;
};

// The bottom of the window: the status line with "View saved files ↗",
// "Cancel" and "Save files", the detail line under it, and the per-file and
// overall progress bars. It shows a batch's progress events and its summary,
// and remembers the output folder of the last batch.
class BatchPanel : public QFrame {
  Q_OBJECT
 public:
  explicit BatchPanel(QWidget* parent = nullptr);

  // --- control states, set by the window's update_controls ------------------
  void set_controls(const BatchControls& controls);
  // Whether the detail line has text (it is shown only then).
  bool has_detail() const;

  // --- the status and detail lines ----------------------------------------
  void set_status(const QString& text);
  void set_detail(const QString& text);
  // The per-file bar runs as a busy indicator (range 0 to 0) or from 0 to 1000.
  void set_file_progress_busy(bool busy);
  void reset_overall();

  // --- batches ------------------------------------------------------------
  // "Starting conversion…" with the overall bar at 0.
  void begin();
  // Shows one progress event; `file` is the event's file, when known, for the detail line.
  void show_event(const BatchEvent& event, const std::optional<std::filesystem::path>& file);
  // Shows the end of a batch from its conversion report; `not_started`
  // files of the batch never began (a cancelled batch's later files).
  void show_report(const BatchReport& report, std::size_t not_started = 0);

  // The output folder of the last batch, absent when none is known.
  const std::optional<std::filesystem::path>& output() const { return output_; }
  void set_output(const std::optional<std::filesystem::path>& folder);

 signals:
  void convert_requested();
  void cancel_requested();

 public slots:
  // Asks the desktop to show the output folder; nothing without one. When no
  // file manager takes it, its path goes to the clipboard instead, and the
  // detail line says so.
  void open_output();

 private:
  std::optional<std::filesystem::path> output_;

  QLabel* status_;
  QLabel* output_path_;  // the output folder's path, selectable, shown with "View saved files ↗"
  QPushButton* open_button_;
  QPushButton* cancel_button_;
  QPushButton* convert_button_;
  QLabel* progress_detail_;
  QProgressBar* file_progress_;
  QProgressBar* overall_;
};

}  // namespace fathomly
