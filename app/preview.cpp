// The preview side of the main window: selection, coalesced preview jobs,
// the assessment texts and the three adjustment sliders.
#include <QLabel>
#include <QSlider>
#include <QTableWidget>

#include "app/main_window.h"
#include "app/qt_paths.h"
#include "color/curve.h"
#include "color/lattice.h"
#include "engine/words.h"
#include "media/media_kind.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

QString file_name_of(const fs::path& file) { return to_qstring(file.filename()); }

}  // namespace

// Clears the display and queues the current row's file as the one waiting. A row beyond the file
// list leaves nothing waiting. A running preview job is asked to cancel, and with no job running
// the preview starts at once.
void MainWindow::selection_changed() {
  clear_preview();
  pending_preview.reset();
  const int row = table->currentRow();
  if (row >= 0 && row < static_cast<int>(files.size())) {
    const QTableWidgetItem* cell = table->item(row, 2);
    // A row whose status column reads "Failed" carries the reason in its tooltip, which is shown
    // under the selection; any other row hides that line.
    const QString detail = cell && cell->text() == QLatin1String("Failed") ? cell->toolTip() : QString();
    selection_detail->setText(detail);
    selection_detail->setVisible(!detail.isEmpty());
    pending_preview = files[static_cast<std::size_t>(row)];
  }
  // Only a preview job is cancelled. The cancelled job's error is then dropped by preview_error,
  // because the cancel flag is set.
  if (busy() && job_is("preview")) worker->cancel.set();
  update_controls();
  if (!busy()) preview();
}

void MainWindow::preview() {
  // The waiting file is taken once. A second call does nothing until a selection or slider change
  // queues a file again.
  if (busy() || !pending_preview) return;
  const fs::path file = *pending_preview;
  pending_preview.reset();
  // A refresh is a new job for the file already shown with a successful result. The title, texts
  // and pictures stay, so a slider change does not blank the panels.
  _refreshing_preview = !_preview_failed && preview_data && preview_data->path == file.string();
  preview_path = file;

  // The sliders give percents: strength 150 becomes 1.5, and contrast -20 becomes -0.2.
  const Adjustments adjustments{strength->value() / 100.0, recovery->value() / 100.0, contrast->value() / 100.0};

  if (!_refreshing_preview) {
    status->clear();
    progress_detail->clear();
    preview_title->setText(file_name_of(file));
    profile_text->clear();
    before->placeholder.clear();
    after->placeholder.clear();
    before->update();
    after->update();
  }

  // The job runs on the worker's thread after this method returns. It therefore takes the engine
  // by pointer, and the file and adjustments by value.
  Engine* shared_engine = &engine;
  start(QStringLiteral("preview"),
        [shared_engine, file, adjustments](const CancelToken& cancel, const JobProgress& progress) {
          // Each engine report is rewrapped as a PreviewProgress inside a QVariant, the form the
          // worker's progress slot carries.
          const Progress forward = [&progress](double fraction, const std::string& message) {
            progress(QVariant::fromValue(PreviewProgress{fraction, QString::fromStdString(message)}));
          };
          return QVariant::fromValue(shared_engine->preview(file, adjustments, cancel, forward));
        });
}

void MainWindow::preview_result(const PreviewResult& record) {
  _preview_failed = false;
  preview_data = record;
  // A result without analysis keeps the old original picture and replaces only the corrected one.
  if (record.analysis) before->set_array(record.analysis->preview);
  after->set_array(record.after);
  if (_refreshing_preview || !record.analysis) return;

  const fs::path file(record.path);
  preview_title->setText(file_name_of(file));
  const Profile& profile = record.analysis->profile;
  QString line = QString::fromStdString(to_text(profile.cast)) + QStringLiteral(" cast · ") +
                 QString::fromStdString(to_text(profile.confidence)).toLower() + QStringLiteral(" confidence");
  if (record.analysis->video)
    line += QStringLiteral(" · Sampled video frame");
  else if (RAW_EXTENSIONS.count(lower_suffix(file)))
    line += QStringLiteral(" · RAW saves as 16-bit TIFF");
  profile_text->setText(line);
  warning->setText(QString::fromStdString(profile.warning));
  warning->setVisible(!profile.warning.empty());
  status->clear();
  progress_detail->clear();
}

void MainWindow::preview_error(const QString& message) {
  // An error is ignored when another file already waits or the job was cancelled, since it belongs
  // to a preview the user has left.
  if (pending_preview || (worker && worker->cancel.is_set())) return;
  _preview_failed = true;
  status->setText(QStringLiteral("Preview unavailable."));
  profile_text->setText(QStringLiteral("Could not preview this file. Select another file to continue."));
  warning->setText(message);
  warning->show();
  progress_detail->setText(preview_path ? file_name_of(*preview_path) : QString());
}

void MainWindow::strength_changed(int value) {
  strength_label->setText(QStringLiteral("%1%").arg(value));
  if (!preview_data || !preview_data->analysis) return;
  const Analysis& analysis = *preview_data->analysis;
  const Adjustments adjustments{value / 100.0, recovery->value() / 100.0, contrast->value() / 100.0};
  // Strength alone can be applied on this thread unless the correction needs the color cube; in
  // that case a full job recomputes the shown file.
  if (needs_color_cube(analysis.profile, adjustments)) {
    pending_preview = fs::path(preview_data->path);
    preview();
    return;
  }
  // No lattice: the curve is cheap enough for the GUI thread, and equals what
  // a preview job would return for these values.
  preview_data->after = apply_lut(analysis.preview, make_lut(analysis.profile, adjustments));
  after->set_array(preview_data->after);
}

void MainWindow::recovery_changed(int value) {
  // Recovery 0 reads "Off" and 40 reads "40%". Every recovery change needs a new job.
  recovery_label->setText(value == 0 ? QStringLiteral("Off") : QStringLiteral("%1%").arg(value));
  if (!preview_data) return;
  pending_preview = fs::path(preview_data->path);
  preview();
}

void MainWindow::contrast_changed(int value) {
  // Contrast 35 reads "+35", -20 reads "-20", and 0 reads "0". Every contrast change needs a new
  // job.
  contrast_label->setText(value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value));
  if (!preview_data) return;
  pending_preview = fs::path(preview_data->path);
  preview();
}

}  // namespace fathomly
