// The folder and file list of the main window: choosing and scanning a
// folder, the table's rows and check boxes, and the "All files" box.
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <algorithm>
#include <system_error>

#include "app/main_window.h"
#include "app/qt_paths.h"
#include "engine/words.h"
#include "media/media_kind.h"
#include "media/scan.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Settings key for the folder last chosen in the dialog; dialog_start_folder reads it when the
// path field is empty.
const QString LAST_FOLDER = QStringLiteral("last_folder");

// "~" alone or followed by a separator stands for the user's home folder.
QString expand_home(const QString& text) {
  if (text == QLatin1String("~")) return QDir::homePath();
  if (text.startsWith(QLatin1String("~/")) || text.startsWith(QLatin1String("~\\")))
    return QDir::homePath() + text.mid(1);
  return text;
}

}  // namespace

// Climbs from the shown or remembered folder to its nearest existing ancestor. For example,
// "~/dives/reef" with reef deleted opens home/dives. The loop stops at a root, whose parent is
// itself, and at a bare relative name, which has no parent; the home folder is the answer when
// even that is not a directory.
QString MainWindow::dialog_start_folder() const {
  QString remembered = path->text();
  if (remembered.isEmpty()) remembered = settings->value(LAST_FOLDER).toString();
  if (remembered.isEmpty()) return QDir::homePath();
  fs::path start = to_path(expand_home(remembered));
  std::error_code ec;
  while (!fs::is_directory(start, ec) && start.has_parent_path() && start.parent_path() != start)
    start = start.parent_path();
  if (!fs::is_directory(start, ec)) return QDir::homePath();
  return to_qstring(start);
}

void MainWindow::browse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Choose underwater media folder"), dialog_start_folder());
  // An empty string means the dialog was cancelled: the field, setting and file list stay as they
  // were.
  if (chosen.isEmpty()) return;
  settings->setValue(LAST_FOLDER, chosen);
  // Writes the setting to storage now rather than at some later point.
  settings->sync();
  path->setText(chosen);
  path->setToolTip(chosen);
  scan();
}

void MainWindow::scan() {
  // A scan asked for while a job runs is dropped, not queued.
  if (busy()) return;
  const QString text = path->text().trimmed();
  if (text.isEmpty()) {
    status->setText(QStringLiteral("Choose or enter a folder first."));
    return;
  }
  std::error_code ec;
  // If absolute() fails, the expanded text is used as it is. If weakly_canonical() fails, the path
  // is only normalised lexically: "." and ".." are removed as text, and links are not resolved.
  fs::path chosen = fs::absolute(to_path(expand_home(text)), ec);
  if (ec) chosen = to_path(expand_home(text));
  fs::path resolved = fs::weakly_canonical(chosen, ec);
  if (ec) resolved = chosen.lexically_normal();
  // Read here and captured by value, so the worker keeps the value it started with even if the box
  // changes.
  const bool include_subfolders = recursive->isChecked();

  // Clears the old rows, preview and output first, so nothing from the previous folder shows while
  // the scan runs.
  invalidate_folder();
  status->setText(QStringLiteral("Looking for photos and videos…"));
  // The job captures only copies of the path and flag. It hands the cancel token to scan_folder
  // and returns the listing wrapped in a QVariant.
  start(QStringLiteral("scan"), [resolved, include_subfolders](const CancelToken& cancel, const JobProgress&) {
    return QVariant::fromValue(ScanResult{resolved, scan_folder(resolved, include_subfolders, cancel)});
  });
}

void MainWindow::rescan() {
  // With an empty field, toggling "Include subfolders" does nothing, not even scan's "choose a
  // folder" message.
  if (!path->text().trimmed().isEmpty()) scan();
}

void MainWindow::invalidate_folder() {
  pending_preview.reset();
  files.clear();
  folder.reset();
  output.reset();
  table->setRowCount(0);
  sync_selection();
  file_count->setText(QStringLiteral("0 files"));
  table->setColumnHidden(2, true);
  selection_detail->clear();
  selection_detail->hide();
  clear_preview();
  status->setText(QStringLiteral("Open a folder to see its files."));
  update_controls();
}

void MainWindow::scan_result(const ScanResult& record) {
  folder = record.folder;
  files = record.files;

  {
    // Blocks itemChanged, so the check states set for each row do not each run sync_selection; one
    // sync follows the loop.
    const QSignalBlocker blocker(table);
    table->setRowCount(static_cast<int>(files.size()));
    for (int row = 0; row < static_cast<int>(files.size()); ++row) {
      const fs::path& file = files[static_cast<std::size_t>(row)];
      fs::path relative = file.lexically_relative(*folder);
      // A file outside the folder is shown by its full path. With folder /a, the file /a/b/c.jpg
      // shows as "b/c.jpg", but /x/y.jpg would give "../x/y.jpg" and so keeps its full path.
      if (relative.empty() || *relative.begin() == "..") relative = file;
      auto* name = new QTableWidgetItem(QDir::toNativeSeparators(to_qstring(relative)));
      name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
      name->setCheckState(Qt::Checked);
      name->setToolTip(QDir::toNativeSeparators(to_qstring(file)));
      table->setItem(row, 0, name);
      table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(to_text(media_kind(file)))));
      table->setItem(row, 2, new QTableWidgetItem(QString()));
    }
  }
  sync_selection();

  const auto count = files.size();
  file_count->setText(count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count));
  status->setText(count ? QString() : QStringLiteral("No supported files found in this folder."));
  progress_detail->clear();
  overall->setValue(0);
  // The selection reaches the preview handler, which only records the first
  // file: the scan's worker is still present, and its finished starts it.
  fit_file_column();
  if (count) table->selectRow(0);
}

// Gives the file column the user's width when the visible other columns leave room for it, and
// otherwise whatever room is left, but never less than the header's minimum section size.
void MainWindow::fit_file_column() {
  if (!table->isVisible()) return;
  QHeaderView* header = table->horizontalHeader();
  // Bring the content-sized columns up to date (a protected slot of the header).
  QMetaObject::invokeMethod(header, "resizeSections", Qt::DirectConnection);
  int others = 0;
  for (int column = 1; column < table->columnCount(); ++column)
    if (!table->isColumnHidden(column)) others += header->sectionSize(column);
  const int available = table->viewport()->width() - others;
  const int width = std::max(header->minimumSectionSize(), std::min(_file_column_width, available));
  // Nothing is resized when the width is already right; _fitting_columns is true only while this
  // method resizes.
  if (width == header->sectionSize(0)) return;
  _fitting_columns = true;
  header->resizeSection(0, width);
  _fitting_columns = false;
}

std::vector<int> MainWindow::checked_rows() const {
  std::vector<int> rows;
  for (int row = 0; row < static_cast<int>(files.size()); ++row) {
    const QTableWidgetItem* item = table->item(row, 0);
    if (item && item->checkState() == Qt::Checked) rows.push_back(row);
  }
  return rows;
}

void MainWindow::sync_selection() {
  // The tristate box follows the count: 0 of 5 checked shows unchecked, 5 of 5 checked, 3 of 5
  // partially checked. With no files at all, the count is 0 and the box is unchecked.
  const auto count = checked_rows().size();
  Qt::CheckState state = Qt::PartiallyChecked;
  if (count == 0)
    state = Qt::Unchecked;
  else if (count == files.size())
    state = Qt::Checked;
  {
    const QSignalBlocker blocker(select_all);
    select_all->setCheckState(state);
  }
  update_controls();
}

void MainWindow::toggle_all(bool checked) {
  // Rows may be ticked in bulk only when no job runs or the running job is the preview.
  if (busy() && !job_is("preview")) return;
  {
    const QSignalBlocker blocker(table);
    for (int row = 0; row < table->rowCount(); ++row)
      if (QTableWidgetItem* item = table->item(row, 0)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  sync_selection();
}

void MainWindow::file_check_changed(QTableWidgetItem* item) {
  // Only column 0 has check boxes. Status-text changes in column 2 also emit itemChanged, and this
  // test ignores them.
  if (item && item->column() == 0) sync_selection();
}

}  // namespace fathomly
