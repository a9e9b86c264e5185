#pragma once
#include <QFrame>
#include <QString>
#include <filesystem>
#include <optional>

#include "base/adjustments.h"
#include "engine/analysis.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace fathomly {

class ImagePanel;

// One preview to compute: the file and the slider values of the moment the
// preview was taken from the queue.
struct PreviewRequest {
  std::filesystem::path file;
  Adjustments adjustments;
  bool refreshing = false;  // re-renders the file already shown, keeping its texts
};

// The preview of the selected file: its title, the "Original" and "Corrected"
// images, the one-line assessment with its warning, the Strength, Color
// recovery and Contrast sliders, and the "Stronger correction" check box that
// chooses the physical model. It holds the preview on display and the one
// preview request waiting to run; the window runs the preview jobs.
//
// The panel itself is the section under the images (assessment and
// sliders). The window places the title and the image area in its
// workspace grid, beside the file list's parts.
class PreviewPanel : public QFrame {
  Q_OBJECT
 public:
  explicit PreviewPanel(QWidget* parent = nullptr);

  // --- parts the window lays out ------------------------------------------
  QWidget* title_part() const;
  QWidget* image_part() const;

  // --- control states, set by the window's update_controls ------------------
  void set_sliders_enabled(bool enabled);

  // --- the queue of one ---------------------------------------------------
  // Makes `file` the one preview waiting to run, replacing any other.
  void request(const std::filesystem::path& file) { pending_ = file; }
  void forget_pending() { pending_.reset(); }
  bool has_pending() const { return pending_.has_value(); }
  const std::optional<std::filesystem::path>& pending() const { return pending_; }
  // Takes the waiting preview with the slider values of this moment. Unless
  // it re-renders the file shown, the title becomes its name and the texts
  // and images make way for the result.
  std::optional<PreviewRequest> take_request();
  // Whether the preview taken last re-renders the file already shown.
  bool refreshing() const { return refreshing_; }
  // The file of the preview taken last.
  const std::optional<std::filesystem::path>& previewing() const { return preview_path_; }

  // --- outcomes -----------------------------------------------------------
  // Shows a preview result. Returns true when it replaced the title and
  // texts (a new file), false when it only replaced the images (a refresh).
  bool show_result(const PreviewResult& record);
  // Shows that the preview taken last failed; returns that file's name.
  QString show_failure(const QString& message);
  // Back to the empty state: no images, "Preview" and the invitation text.
  void clear();

  // The preview on display, absent when none is shown.
  const std::optional<PreviewResult>& shown() const { return shown_; }
  // Whether the last outcome was a failure.
  bool failed() const { return failed_; }
  // The sliders' values divided by 100, and the model the check box chooses.
  Adjustments adjustments() const;

 signals:
  // A slider change needs a preview job for the file shown (now waiting).
  void preview_requested();
  // A slider or the model changed (the value is in adjustments()).
  void adjustments_changed();
  // "Compare…", or a double click on the images: the shown file at full size.
  void compare_requested();
  // "Save LUT…": the shown file's correction as a cube file.
  void save_lut_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void strength_changed(int value);
  void recovery_changed(int value);
  void contrast_changed(int value);
  void model_changed();
  // The assessment line and warning of `record` for the model the check box chooses.
  void show_assessment(const PreviewResult& record);
  // "Compare…" and "Save LUT…" act on a preview on display.
  void update_actions();
  // Shows "Loading…" in both panels when a preview takes longer than LOADING_DELAY.
  void show_loading();

  std::optional<PreviewResult> shown_;
  std::optional<std::filesystem::path> pending_;
  std::optional<std::filesystem::path> preview_path_;
  bool refreshing_ = false;
  bool failed_ = false;

  QLabel* title_;
  QFrame* image_area_;
  ImagePanel* before_;
  ImagePanel* after_;
  QLabel* profile_text_;
  QLabel* warning_;
  QSlider* strength_;
  QLabel* strength_label_;
  QSlider* recovery_;
  QLabel* recovery_label_;
  QSlider* contrast_;
  QLabel* contrast_label_;
  QCheckBox* stronger_;
  QPushButton* compare_button_;
  QPushButton* lut_button_;
  QTimer* loading_timer_;
};

}  // namespace fathomly
