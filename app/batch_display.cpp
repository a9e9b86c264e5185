// The batch side of the main window: starting a conversion over the checked
// rows, showing its progress events, its summary, and opening its folder.
#include <QBrush>
#include <QColor>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QUrl>
#include <cmath>

#include "app/main_window.h"
#include "app/qt_paths.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Foreground colours for the status column. Working and Cancelled set no colour of their own, so
// those rows keep the colour they already had (the queued one after convert).
const QColor QUEUED_COLOR(0x21, 0x44, 0x46);
const QColor SAVED_COLOR(0x14, 0x7b, 0x70);
const QColor FAILED_COLOR(0xa3, 0x4e, 0x2b);

// Nearest integer, halves to even (the default rounding mode).
int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

// Does nothing while busy, with no files, with no output folder, or with no checked row.
// batch_rows keeps the checked rows in batch order, because progress events count positions in the
// batch, not table rows: with rows 1, 4 and 6 checked, event index 2 means row 6.
void MainWindow::convert() {
  if (busy() || files.empty() || !folder) return;
  const std::vector<int> rows = checked_rows();
  if (rows.empty()) return;
  batch_rows = rows;
  std::vector<fs::path> batch_files;
  // The paths and the folder are copied into locals so the job's lambda can capture them by value.
  for (int row : batch_rows) batch_files.push_back(files[static_cast<std::size_t>(row)]);
  const fs::path batch_folder = *folder;

  // Column 2 holds each file's batch status. It is unhidden here, and any missing cells are
  // created before they are written.
  table->setColumnHidden(2, false);
  for (int row : batch_rows) {
    QTableWidgetItem* cell = table->item(row, 2);
    if (!cell) {
      cell = new QTableWidgetItem;
      table->setItem(row, 2, cell);
    }
    cell->setText(QStringLiteral("Queued"));
    // Clears the previous batch's message from the tooltip.
    cell->setToolTip(QString());
    cell->setForeground(QUEUED_COLOR);
  }
  fit_file_column();
  status->setText(QStringLiteral("Starting conversion…"));
  overall->setValue(0);
  // The three control values are divided by 100, so a value of 75 becomes 0.75.
  const Adjustments adjustments{strength->value() / 100.0, recovery->value() / 100.0, contrast->value() / 100.0};

  Engine* shared_engine = &engine;
  start(QStringLiteral("convert"), [shared_engine, batch_files, batch_folder, adjustments](
                                       const CancelToken& cancel, const JobProgress& progress) {
    // Wraps each BatchEvent in a QVariant for the job's progress callback. It holds progress by
    // reference, which stays valid while the convert call inside this lambda runs.
    const BatchProgress forward = [&progress](const BatchEvent& event) { progress(QVariant::fromValue(event)); };
    return QVariant::fromValue(shared_engine->convert(batch_files, batch_folder, adjustments, cancel, forward));
  });
}

// Bars count in thousandths: event index 1, fraction 0.5 and total 4 give a file bar of 500, an
// overall bar of 375 and "File 2 of 4 · 50%". A total of 0 skips the overall bar rather than
// dividing by zero.
void MainWindow::batch_progress(const BatchEvent& event) {
  output = event.output;
  open_button->setEnabled(true);
  file_progress->setValue(round_even(event.fraction * 1000));
  if (event.total > 0) overall->setValue(round_even((event.index + event.fraction) / event.total * 1000));
  status->setText(QStringLiteral("File %1 of %2 · %3%")
                      .arg(event.index + 1)
                      .arg(event.total)
                      .arg(round_even(event.fraction * 100)));

  // An index outside the batch updates only the bars and the status; no row is touched.
  if (event.index < 0 || event.index >= static_cast<int>(batch_rows.size())) return;
  const int row = batch_rows[static_cast<std::size_t>(event.index)];
  const QString message = QString::fromStdString(event.message);
  // The name stays empty when the row lies beyond the current file list.
  const QString name =
      row < static_cast<int>(files.size()) ? to_qstring(files[static_cast<std::size_t>(row)].filename()) : QString();
  progress_detail->setText(name + QStringLiteral(" · ") + first_line(message, 130));
  progress_detail->show();

  QTableWidgetItem* cell = table->item(row, 2);
  if (!cell) return;
  switch (event.status) {
    case FileStatus::Working:
      cell->setText(QStringLiteral("Working"));
      break;
    case FileStatus::Done:
      cell->setText(QStringLiteral("Saved"));
      break;
    case FileStatus::Error:
      cell->setText(QStringLiteral("Failed"));
      break;
    case FileStatus::Cancelled:
      cell->setText(QStringLiteral("Cancelled"));
      break;
  }
  // The tooltip keeps the whole message, while the detail line shows only its first line.
  cell->setToolTip(message);
  if (event.status == FileStatus::Error)
    cell->setForeground(FAILED_COLOR);
  else if (event.status == FileStatus::Done)
    cell->setForeground(SAVED_COLOR);
  fit_file_column();  // "Cancelled" and "Working" are wider than "Queued"
}

// Counts saved and failed files. A cancelled batch leaves the overall bar where its last event put
// it.
void MainWindow::convert_result(const BatchReport& report) {
  output = report.output;
  const std::size_t saved = count_files(report, FileStatus::Done);
  const std::size_t failed = count_files(report, FileStatus::Error);
  const bool cancelled = report.status == BatchStatus::Cancelled;
  status->setText(QStringLiteral("%1 · %2 saved · %3 failed")
                      .arg(cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Finished"))
                      .arg(saved)
                      .arg(failed));
  progress_detail->setText(QStringLiteral("Completed files and a conversion report are in the output folder."));
  if (!cancelled) overall->setValue(1000);
}

// Returns when no output folder is known. The result of openUrl is not checked.
void MainWindow::open_output() {
  if (!output) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(*output)));
}

}  // namespace fathomly
