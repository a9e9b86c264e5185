/*
 * Builds and drives the batch panel at the foot of the window: a status line with the output path
 * under it, three buttons, a detail line and two progress bars. set_controls applies the enabled
 * and visible states decided elsewhere. During a batch, begin, show_event and show_report write
 * the status and detail lines and move the bars. Each of them records the output folder through
 * set_output, and open_output later opens that folder. Both bars count in thousandths (0 to 1000),
 * and the per-file bar can switch to a busy indicator. Clicks on Save and Cancel leave the panel
 * as signals, while View opens the folder itself.
 */
#include "app/batch_panel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt_paths.h"
#include "app/widgets.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Nearest integer, halves to even (the default rounding mode).
int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

BatchPanel::BatchPanel(QWidget* parent) : QFrame(parent) {
  name_part(this, "batch");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* bottom = new QHBoxLayout;
  // The status line starts with a reassurance and wraps, so long batch summaries never widen the
  // panel.
  status_ = label(QStringLiteral("Originals stay untouched. Corrected copies are saved separately."),
                  QStringLiteral("muted"));
  name_part(status_, "status");
  status_->setWordWrap(true);
  output_path_ = label(QString(), QStringLiteral("muted"));
  name_part(output_path_, "output_path");
  // The path is selectable so it can be copied by hand; the I-beam cursor hints at that.
  output_path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  output_path_->setCursor(Qt::IBeamCursor);
  // A long path takes the width there is and wraps rather than widening the page.
  output_path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Stays hidden until set_controls shows it together with the open button.
  output_path_->hide();
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addWidget(status_);
  lines->addWidget(output_path_);
  // A stretch of 1 lets the two lines take all spare width while the buttons keep their natural
  // size.
  bottom->addLayout(lines, 1);
  open_button_ = new QPushButton(QStringLiteral("View saved files ↗"));
  name_part(open_button_, "open_button");
  open_button_->setObjectName(QStringLiteral("textAction"));
  bottom->addWidget(open_button_);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
  name_part(cancel_button_, "cancel_button");
  // Esc presses Cancel; the tooltip names the key in the platform's own notation.
  cancel_button_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancel_button_->setToolTip(
      QStringLiteral("Stop the running job (%1)").arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
  cancel_button_->setAccessibleDescription(shortcut_hint(QKeySequence(Qt::Key_Escape)));
  bottom->addWidget(cancel_button_);
  convert_button_ = new QPushButton(QStringLiteral("Save files"));
  name_part(convert_button_, "convert_button");
  convert_button_->setObjectName(QStringLiteral("primary"));
  // The tooltip's text is the checked count; the shortcut is named to assistive tools.
  convert_button_->setShortcut(QKeySequence::Save);
  convert_button_->setAccessibleDescription(shortcut_hint(QKeySequence::Save));
  bottom->addWidget(convert_button_);
  layout->addLayout(bottom);
  progress_detail_ = label(QString(), QStringLiteral("muted"));
  name_part(progress_detail_, "progress_detail");
  layout->addWidget(progress_detail_);
  file_progress_ = new QProgressBar;
  name_part(file_progress_, "file_progress");
  file_progress_->setTextVisible(false);
  // Thousandths give a smooth bar; set_file_progress_busy swaps this range for 0 to 0 and back.
  file_progress_->setRange(0, 1000);
  file_progress_->setFixedHeight(3);
  file_progress_->setAccessibleName(QStringLiteral("Current file progress"));
  layout->addWidget(file_progress_);
  overall_ = new QProgressBar;
  name_part(overall_, "overall");
  overall_->setTextVisible(false);
  overall_->setRange(0, 1000);
  overall_->setFixedHeight(4);
  overall_->setAccessibleName(QStringLiteral("Overall progress"));
  layout->addWidget(overall_);

  // Only opening the folder is handled here; cancel and convert are forwarded as signals for the
  // window to act on.
  connect(open_button_, &QPushButton::clicked, this, &BatchPanel::open_output);
  connect(cancel_button_, &QPushButton::clicked, this, &BatchPanel::cancel_requested);
  connect(convert_button_, &QPushButton::clicked, this, &BatchPanel::convert_requested);
}

// The output path follows open_visible, so the path is visible exactly when the open button is.
// With checked_count 3, the tooltip reads "Save corrected copies of 3 checked files".
void BatchPanel::set_controls(const BatchControls& controls) {
  convert_button_->setEnabled(controls.convert_enabled);
  convert_button_->setToolTip(QStringLiteral("Save corrected copies of %1 checked files").arg(controls.checked_count));
  convert_button_->setVisible(controls.convert_visible);
  cancel_button_->setEnabled(controls.cancel_enabled);
  cancel_button_->setVisible(controls.cancel_visible);
  open_button_->setEnabled(controls.open_enabled);
  open_button_->setVisible(controls.open_visible);
  output_path_->setVisible(controls.open_visible);
  file_progress_->setVisible(controls.file_progress_visible);
  overall_->setVisible(controls.overall_visible);
  progress_detail_->setVisible(controls.detail_visible);
}

// Tests the text, not the visibility, so a hidden line that still holds text counts as having
// detail.
bool BatchPanel::has_detail() const { return !progress_detail_->text().isEmpty(); }

void BatchPanel::set_status(const QString& text) { status_->setText(text); }

void BatchPanel::set_detail(const QString& text) { progress_detail_->setText(text); }

// QProgressBar treats a 0-to-0 range as busy and animates it; passing false restores the 0 to 1000
// scale.
void BatchPanel::set_file_progress_busy(bool busy) { file_progress_->setRange(0, busy ? 0 : 1000); }

void BatchPanel::reset_overall() { overall_->setValue(0); }

void BatchPanel::begin() {
  status_->setText(QStringLiteral("Starting conversion…"));
  overall_->setValue(0);
}

// output_ is always replaced, even when the shown text stays the same. QDir::toNativeSeparators
// gives backslashes on Windows. An absent folder empties the label and its tooltip.
void BatchPanel::set_output(const std::optional<fs::path>& folder) {
  output_ = folder;
  const QString text = folder ? QDir::toNativeSeparators(to_qstring(*folder)) : QString();
  // Skips setText and setToolTip when the text is already shown.
  if (output_path_->text() == text) return;
  output_path_->setText(text);
  output_path_->setToolTip(text);
}

// Takes the output folder from the event and enables the open button as soon as any event arrives.
// With index 1, fraction 0.5 and total 4, the file bar shows 500, the overall bar (1 + 0.5) / 4 ×
// 1000 = 375, and the status line "File 2 of 4 · 50%". A total of 0 leaves the overall bar alone
// rather than dividing by zero.
void BatchPanel::show_event(const BatchEvent& event, const std::optional<fs::path>& file) {
  set_output(event.output);
  open_button_->setEnabled(true);
  file_progress_->setValue(round_even(event.fraction * 1000));
  if (event.total > 0) overall_->setValue(round_even((event.index + event.fraction) / event.total * 1000));
  status_->setText(QStringLiteral("File %1 of %2 · %3%")
                       .arg(event.index + 1)
                       .arg(event.total)
                       .arg(round_even(event.fraction * 100)));
  // Without a known file, only the bars and status change, and the detail line keeps its earlier
  // text.
  if (!file) return;
  progress_detail_->setText(to_qstring(file->filename()) + QStringLiteral(" · ") +
                            first_line(QString::fromStdString(event.message), 130));
  progress_detail_->show();
}

// Counts saved and failed files from the report. A cancelled batch with 2 saved, 1 failed and
// not_started 3 reads "Cancelled · 2 saved · 1 failed · 3 not started"; the last part appears only
// when not_started is above 0.
void BatchPanel::show_report(const BatchReport& report, std::size_t not_started) {
  set_output(report.output);
  const std::size_t saved = count_files(report, FileStatus::Done);
  const std::size_t failed = count_files(report, FileStatus::Error);
  const bool cancelled = report.status == BatchStatus::Cancelled;
  QString line = QStringLiteral("%1 · %2 saved · %3 failed")
                     .arg(cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Finished"))
                     .arg(saved)
                     .arg(failed);
  if (not_started > 0) line += QStringLiteral(" · %1 not started").arg(not_started);
  status_->setText(line);
  // The wording depends on whether anything was saved, but both versions point to the report in
  // the output folder.
  progress_detail_->setText(saved > 0
                                ? QStringLiteral("Completed files and a conversion report are in the output folder.")
                                : QStringLiteral("No file was saved; the conversion report is in the output folder."));
  // After a cancel, the overall bar stays where the last event left it; otherwise it is filled.
  if (!cancelled) overall_->setValue(1000);
}

// Returns when no folder is known. openUrl reports whether any handler took the URL; on failure,
// the native path goes to the clipboard and the detail line is shown to say so.
void BatchPanel::open_output() {
  if (!output_) return;
  const QString folder = to_qstring(*output_);
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(folder));
  progress_detail_->setText(
      QStringLiteral("No file manager opened the output folder; its path is copied to the clipboard."));
  progress_detail_->show();
}

}  // namespace fathomly
