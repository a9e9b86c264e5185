#pragma once
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/compare_view.h"
#include "base/cancel.h"
#include "engine/analysis.h"
#include "engine/compare_images.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

namespace fathomly {

// A window of its own showing one file's original and corrected picture at
// full resolution, for the current slider values and model. The picture is
// read once and corrected again for every new set of values, by a job on a
// thread of the window's own: the main window's jobs go on meanwhile, and
// the job touches nothing but the file, the read-only assessment and its
// tokens. A progress bar and "Cancel" show while a job runs; Esc closes the
// window, which stops its job.
class CompareWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CompareWindow(QWidget* parent = nullptr);
  ~CompareWindow() override;

  // Shows `file` with its assessment: reads it at full size (unless it is
  // the file already read) and corrects it with `adjustments`.
  void show_file(const std::filesystem::path& file, AnalysisPtr analysis, const Adjustments& adjustments);
  // Corrects the file shown again with new values; the running correction,
  // if any, is dropped.
  void set_adjustments(const Adjustments& adjustments);
  // Stops the running job; the pictures already shown stay.
  void cancel();

  const std::optional<std::filesystem::path>& file() const { return file_; }
  // The values of the corrected picture on display, if one is shown.
  const std::optional<Adjustments>& shown_adjustments() const { return shown_; }
  bool busy() const { return job_ != nullptr; }
  CompareView* view() const { return view_; }

 signals:
  // A corrected picture for the current values is on display.
  void corrected_shown();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What one job gives back to the window.
  struct Outcome {
    std::filesystem::path file;
    Adjustments adjustments;
    FullSizeSourcePtr source;  // set when the job read the file
    CompareView::Levels original;
    CompareView::Levels corrected;
    bool cancelled = false;
    QString error;
  };

  // Starts what the wanted pictures still need, when no job runs.
  void start_next();
  void job_ended(const Outcome& outcome);
  void show_progress(double fraction, const QString& message);
  void update_zoom_text();

  std::optional<std::filesystem::path> file_;
  AnalysisPtr analysis_;
  Adjustments wanted_;
  std::optional<Adjustments> shown_;
  FullSizeSourcePtr source_;  // the file read at full size
  bool stopped_ = false;      // the user cancelled; nothing starts until the next request

  QThread* job_ = nullptr;
  std::shared_ptr<CancelToken> read_token_;     // stops the whole job
  std::shared_ptr<CancelToken> correct_token_;  // stops its correction only

  CompareView* view_;
  QLabel* title_;
  QPushButton* split_button_;
  QPushButton* side_button_;
  QLabel* zoom_text_;
  QProgressBar* progress_;
  QLabel* status_;
  QPushButton* cancel_button_;
};

}  // namespace fathomly
