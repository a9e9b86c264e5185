/*
 * Builds the folder row, the "All files" heading, the file table and the failure line, and keeps
 * table row i in step with files_[i]. Choosing a folder or toggling subfolders emits
 * scan_requested, and the listing comes back through show_scan; header-check results then arrive
 * through show_check_progress and show_checks. A batch runs begin_batch, then show_batch_event for
 * each event, then end_batch, with batch_rows_ mapping each batch index to its row. Every tick
 * change goes through sync_selection, which sets the tristate box and emits checks_changed, and
 * fit_file_column refits the name column on resizes and status changes.
 */
#include "app/file_list_panel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>
#include <system_error>

#include "app/jobs.h"
#include "app/qt_paths.h"
#include "app/widgets.h"
#include "base/media_kind.h"
#include "engine/words.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// Settings key of the last folder chosen; open_folder writes it only for existing folders.
const QString LAST_FOLDER = QStringLiteral("last_folder");

// Foreground colours of status cells: queued rows, saved rows, and failed rows, which include
// header-check refusals.
const QColor QUEUED_COLOR(0x21, 0x44, 0x46);
const QColor SAVED_COLOR(0x14, 0x7b, 0x70);
const QColor FAILED_COLOR(0xa3, 0x4e, 0x2b);

// For example, 1 gives "1 file" and 12 gives "12 files".
QString files_text(std::size_t count) {
  return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// "~" alone or followed by a separator stands for the user's home folder.
QString expand_home(const QString& text) {
  if (text == QLatin1String("~")) return QDir::homePath();
  if (text.startsWith(QLatin1String("~/")) || text.startsWith(QLatin1String("~\\")))
    return QDir::homePath() + text.mid(1);
  return text;
}

// Drops the first character of each RAW suffix (the dot of ".abc") and upper-cases the rest
// ("ABC"), then sorts and joins the names into the browse button's tooltip.
QString raw_tooltip() {
  QStringList names;
  for (const auto& suffix : RAW_EXTENSIONS) names << QString::fromStdString(suffix).mid(1).toUpper();
  names.sort(Qt::CaseSensitive);
  return QStringLiteral("Photos, videos and RAW (") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

}  // namespace

// Only the heading is laid out inside this widget. The folder row, table and failure line are
// built here without a parent and handed out through the *_part accessors.
FileListPanel::FileListPanel(QSettings* settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  // The folder row.
  browse_button_ = new QPushButton(QStringLiteral("Open folder…"));
  name_part(browse_button_, "browse_button");
  browse_button_->setToolTip(raw_tooltip());
  browse_button_->setShortcut(QKeySequence::Open);
  // The tooltip's text is fixed; the shortcut is named to assistive tools.
  browse_button_->setAccessibleDescription(shortcut_hint(QKeySequence::Open));
  path_ = new QLineEdit;
  name_part(path_, "path");
  // Read-only: the field is filled by open_folder, which may take text from outside the dialog, so
  // chosen_folder still expands "~" and resolves the path.
  path_->setReadOnly(true);
  path_->setAccessibleName(QStringLiteral("Selected folder"));
  path_->setPlaceholderText(QStringLiteral("No folder selected"));
  recursive_ = new QCheckBox(QStringLiteral("Include subfolders"));
  name_part(recursive_, "recursive");
  recursive_->setChecked(false);

  // The heading: this widget.
  name_part(this, "file_heading");
  auto* heading_layout = new QHBoxLayout(this);
  heading_layout->setContentsMargins(8, 0, 0, 0);
  select_all_ = new SelectAllCheckBox(QStringLiteral("All files"));
  name_part(select_all_, "select_all");
  // Tristate, so that a partial tick set can show as partially checked.
  select_all_->setTristate(true);
  select_all_->setAccessibleName(QStringLiteral("Select or deselect all files"));
  select_all_->setToolTip(QStringLiteral("Check all files, or uncheck to deselect everything"));
  select_all_->setCheckState(Qt::Unchecked);
  file_count_ = label(QStringLiteral("0 files"), QStringLiteral("section"));
  name_part(file_count_, "file_count");
  file_count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  heading_layout->addWidget(select_all_);
  heading_layout->addWidget(file_count_, 1);

  // The table.
  table_ = new QTableWidget(0, 3);
  name_part(table_, "table");
  table_->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Type"), QStringLiteral("Status")});
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(38);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  // Tab and Shift+Tab move on to the next control, not from cell to cell.
  table_->setTabKeyNavigation(false);
  // File names differ mostly at their end: elide their middle, by character.
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  auto* header_view = table_->horizontalHeader();
  header_view->setSectionResizeMode(0, QHeaderView::Interactive);
  // Matches the default of file_column_width_, the width fit_file_column aims for.
  table_->setColumnWidth(0, 200);
  header_view->setMinimumSectionSize(45);
  table_->horizontalHeaderItem(0)->setToolTip(QStringLiteral("Drag the right edge to resize the filename column"));
  header_view->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header_view->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  table_->setColumnHidden(2, true);
  // Takes a user drag of column 0 as the new preferred width. fitting_columns_ keeps
  // fit_file_column's own narrowing from overwriting it: after a drag to 300 and a narrowing to
  // 180, widening the window brings back 300.
  connect(header_view, &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (index == 0 && !fitting_columns_) file_column_width_ = size;
  });
  // The viewport filter refits on resize, and the table filter catches Space.
  table_->viewport()->installEventFilter(this);
  table_->installEventFilter(this);

  // The failure line.
  selection_detail_ = label(QString(), QStringLiteral("muted"));
  name_part(selection_detail_, "selection_detail");
  selection_detail_->setWordWrap(true);
  selection_detail_->setMaximumHeight(90);
  selection_detail_->hide();

  connect(browse_button_, &QPushButton::clicked, this, &FileListPanel::browse);
  connect(recursive_, &QCheckBox::toggled, this, &FileListPanel::rescan);
  // Uses clicked, not toggled: setCheckState from sync_selection emits no clicked, so only user
  // clicks reach toggle_all.
  connect(select_all_, &QCheckBox::clicked, this, &FileListPanel::toggle_all);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &FileListPanel::table_selection_changed);
  // itemChanged also fires for status-text edits, which file_check_changed filters out by column.
  connect(table_, &QTableWidget::itemChanged, this, &FileListPanel::file_check_changed);
}

QWidget* FileListPanel::browse_part() const { return browse_button_; }
QWidget* FileListPanel::path_part() const { return path_; }
QWidget* FileListPanel::recursive_part() const { return recursive_; }
QWidget* FileListPanel::table_part() const { return table_; }
QWidget* FileListPanel::detail_part() const { return selection_detail_; }

void FileListPanel::set_table_height_range(int minimum, int maximum) {
  table_->setMinimumHeight(minimum);
  table_->setMaximumHeight(maximum);
}

void FileListPanel::set_browse_primary(bool primary) {
  // A style sheet may match the object name. A name change alone does not restyle, so the widget
  // is unpolished and polished again.
  browse_button_->setObjectName(primary ? QStringLiteral("primary") : QString());
  browse_button_->style()->unpolish(browse_button_);
  browse_button_->style()->polish(browse_button_);
}

void FileListPanel::set_folder_controls(bool browse_enabled, bool folder_enabled) {
  browse_button_->setEnabled(browse_enabled);
  path_->setEnabled(folder_enabled);
  recursive_->setEnabled(folder_enabled);
}

void FileListPanel::set_list_controls(bool table_enabled, bool select_all_enabled, bool checks_editable) {
  // Gates only toggle_all; single rows follow the table's enabled state.
  checks_editable_ = checks_editable;
  table_->setEnabled(table_enabled);
  select_all_->setEnabled(select_all_enabled);
}

// For example, "~/dives/../reef" becomes home/reef, with links resolved as far as the path exists;
// the fallbacks match the ones dialog_start_folder relies on.
std::optional<fs::path> FileListPanel::chosen_folder() const {
  const QString text = path_->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  std::error_code ec;
  fs::path chosen = fs::absolute(to_path(expand_home(text)), ec);
  if (ec) chosen = to_path(expand_home(text));
  fs::path resolved = fs::weakly_canonical(chosen, ec);
  if (ec) resolved = chosen.lexically_normal();
  return resolved;
}

bool FileListPanel::include_subfolders() const { return recursive_->isChecked(); }

QString FileListPanel::dialog_start_folder() const {
  QString remembered = path_->text();
  if (remembered.isEmpty()) remembered = settings_->value(LAST_FOLDER).toString();
  if (remembered.isEmpty()) return QDir::homePath();
  fs::path start = to_path(expand_home(remembered));
  std::error_code ec;
  while (!fs::is_directory(start, ec) && start.has_parent_path() && start.parent_path() != start)
    start = start.parent_path();
  if (!fs::is_directory(start, ec)) return QDir::homePath();
  return to_qstring(start);
}

void FileListPanel::browse() {
  // Parented to the top-level window, so the dialog sits over the whole window.
  const QString chosen = QFileDialog::getExistingDirectory(window(), QStringLiteral("Choose underwater media folder"),
                                                           dialog_start_folder());
  if (!chosen.isEmpty()) open_folder(chosen);
}

void FileListPanel::open_folder(const QString& chosen) {
  // The dialog only ever returns existing folders; a folder named from outside
  // it is remembered only when it exists too.
  if (QFileInfo(chosen).isDir()) {
    settings_->setValue(LAST_FOLDER, chosen);
    settings_->sync();
  }
  path_->setText(chosen);
  path_->setToolTip(chosen);
  emit scan_requested();
}

void FileListPanel::rescan() {
  if (path_->text().trimmed().isEmpty()) return;
  // The ticks as the user left them, for the files the new listing keeps.
  kept_picks_.clear();
  // Records the folder the ticks belong to. show_scan reuses them only when the new listing is of
  // that same folder: after unticking a.jpg and turning on subfolders, a.jpg stays unticked while
  // files new to the listing come in ticked.
  kept_folder_ = folder_;
  for (int row = 0; row < static_cast<int>(files_.size()); ++row)
    if (const QTableWidgetItem* item = table_->item(row, 0))
      kept_picks_[files_[static_cast<std::size_t>(row)]] = item->checkState() == Qt::Checked;
  emit scan_requested();
}

void FileListPanel::clear() {
  files_.clear();
  unconvertible_ = 0;
  // Without restored ticks, the next header check may untick any problem row again.
  user_picked_.clear();
  folder_.reset();
  // Not blocked: a selected row reports its removal, and finds no files.
  table_->setRowCount(0);
  sync_selection();
  file_count_->setText(QStringLiteral("0 files"));
  table_->setColumnHidden(2, true);
  selection_detail_->clear();
  selection_detail_->hide();
}

void FileListPanel::show_scan(const ScanResult& record) {
  folder_ = record.folder;
  files_ = record.files;
  {
    const QSignalBlocker blocker(table_);
    table_->setRowCount(static_cast<int>(files_.size()));
    for (int row = 0; row < static_cast<int>(files_.size()); ++row) {
      const fs::path& file = files_[static_cast<std::size_t>(row)];
      // A file outside the folder, or equal to it, is shown by its full path.
      fs::path relative = file.lexically_relative(*folder_);
      if (relative.empty() || *relative.begin() == "..") relative = file;
      auto* name = new QTableWidgetItem(QDir::toNativeSeparators(to_qstring(relative)));
      name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
      bool checked = true;
      // A restored tick also enters user_picked_, so show_checks will not untick that file.
      if (kept_folder_ == folder_)
        if (const auto kept = kept_picks_.find(file); kept != kept_picks_.end()) {
          checked = kept->second;
          user_picked_.insert(file);
        }
      name->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
      name->setToolTip(QDir::toNativeSeparators(to_qstring(file)));
      table_->setItem(row, 0, name);
      table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(to_text(media_kind(file)))));
      table_->setItem(row, 2, new QTableWidgetItem(QString()));
    }
  }
  // Kept ticks are used once. A later scan starts with every row ticked unless rescan saved ticks
  // again.
  kept_picks_.clear();
  kept_folder_.reset();
  sync_selection();
  file_count_->setText(files_text(files_.size()));
}

void FileListPanel::show_check_progress(std::size_t checked) {
  QString text = files_text(files_.size());
  // checked counts finished files, so the one in progress is checked + 1. For example, 4 of 12
  // done shows "12 files · checking 5 of 12", and all 12 done with 2 marked shows "12 files · 2
  // cannot be converted".
  if (checked < files_.size())
    text += QStringLiteral(" · checking %1 of %2").arg(checked + 1).arg(files_.size());
  else if (unconvertible_ > 0)
    text += QStringLiteral(" · %1 cannot be converted").arg(unconvertible_);
  file_count_->setText(text);
}

void FileListPanel::show_checks(const std::vector<HeaderCheck>& checks) {
  bool marked = false;
  {
    const QSignalBlocker blocker(table_);
    for (const HeaderCheck& check : checks) {
      // Ignores files without a problem and indexes beyond the listed rows.
      if (!check.problem || check.index >= files_.size()) continue;
      const int row = static_cast<int>(check.index);
      QTableWidgetItem* cell = table_->item(row, 2);
      if (!cell) {
        cell = new QTableWidgetItem;
        table_->setItem(row, 2, cell);
      }
      // A batch started before the check reached this row tells its own outcome.
      if (!cell->text().isEmpty()) continue;
      cell->setText(QString::fromStdString(to_text(check.problem->issue)));
      cell->setToolTip(QString::fromStdString(check.problem->reason));
      cell->setForeground(FAILED_COLOR);
      if (QTableWidgetItem* name = table_->item(row, 0))
        if (!user_picked_.count(files_[check.index])) name->setCheckState(Qt::Unchecked);
      // Counted at most once per row: a later check of the same row finds its cell filled and is
      // skipped.
      ++unconvertible_;
      marked = true;
    }
  }
  // When nothing was marked, the status column keeps its state and no sync runs.
  if (!marked) return;
  table_->setColumnHidden(2, false);
  sync_selection();
  show_selection_detail();
  // The status column now takes width from the name column.
  fit_file_column();
}

bool FileListPanel::select_first() {
  // Fits the columns before selecting, even when there are no rows.
  fit_file_column();
  if (files_.empty()) return false;
  table_->selectRow(0);
  return true;
}

std::vector<int> FileListPanel::checked_rows() const {
  std::vector<int> rows;
  for (int row = 0; row < static_cast<int>(files_.size()); ++row) {
    const QTableWidgetItem* item = table_->item(row, 0);
    if (item && item->checkState() == Qt::Checked) rows.push_back(row);
  }
  return rows;
}

void FileListPanel::sync_selection() {
  const auto count = checked_rows().size();
  Qt::CheckState state = Qt::PartiallyChecked;
  if (count == 0)
    state = Qt::Unchecked;
  else if (count == files_.size())
    state = Qt::Checked;
  {
    const QSignalBlocker blocker(select_all_);
    select_all_->setCheckState(state);
  }
  // Emitted on every sync, even when the set of ticks did not change.
  emit checks_changed();
}

void FileListPanel::toggle_all(bool checked) {
  if (!checks_editable_) return;
  {
    // Blocked so that each row's change does not sync on its own; one sync runs after the loop.
    const QSignalBlocker blocker(table_);
    for (int row = 0; row < table_->rowCount(); ++row)
      if (QTableWidgetItem* item = table_->item(row, 0)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  sync_selection();
}

void FileListPanel::file_check_changed(QTableWidgetItem* item) {
  if (item && item->column() == 0) sync_selection();
}

void FileListPanel::table_selection_changed() {
  // currentRow is -1 after clear(), so file stays empty and selection_changed reports that no file
  // is selected.
  const int row = table_->currentRow();
  std::optional<fs::path> file;
  if (row >= 0 && row < static_cast<int>(files_.size())) file = files_[static_cast<std::size_t>(row)];
  show_selection_detail();
  emit selection_changed(file);
}

void FileListPanel::show_selection_detail() {
  const int row = table_->currentRow();
  if (row < 0 || row >= static_cast<int>(files_.size())) return;
  // A failed conversion, or a header check's refusal, shows its reason.
  const QTableWidgetItem* cell = table_->item(row, 2);
  const QString text = cell ? cell->text() : QString();
  // Only "Failed" or one of the three header-issue texts shows a reason. "Saved", "Working" and
  // "Cancelled" hide the line, and cell is non-null whenever refused is true, since its text
  // matched.
  const bool refused = text == QLatin1String("Failed") || text == QString::fromStdString(to_text(HeaderIssue::Empty)) ||
                       text == QString::fromStdString(to_text(HeaderIssue::Unsupported)) ||
                       text == QString::fromStdString(to_text(HeaderIssue::Unreadable));
  const QString detail = refused ? cell->toolTip() : QString();
  selection_detail_->setText(detail);
  selection_detail_->setVisible(!detail.isEmpty());
}

std::vector<fs::path> FileListPanel::begin_batch() {
  const std::vector<int> rows = checked_rows();
  if (rows.empty()) return {};
  // Snapshot of the ticked rows: with rows 1, 4 and 7 ticked, batch index 2 is row 7, however the
  // ticks change later.
  batch_rows_ = rows;
  table_->setColumnHidden(2, false);
  std::vector<fs::path> batch;
  for (int row : batch_rows_) {
    batch.push_back(files_[static_cast<std::size_t>(row)]);
    QTableWidgetItem* cell = table_->item(row, 2);
    if (!cell) {
      cell = new QTableWidgetItem;
      table_->setItem(row, 2, cell);
    }
    cell->setText(QStringLiteral("Queued"));
    // Clears the tooltip left by a previous batch's outcome.
    cell->setToolTip(QString());
    cell->setForeground(QUEUED_COLOR);
  }
  fit_file_column();
  return batch;
}

std::optional<fs::path> FileListPanel::batch_file(int index) const {
  if (index < 0 || index >= static_cast<int>(batch_rows_.size())) return std::nullopt;
  const int row = batch_rows_[static_cast<std::size_t>(index)];
  // Guards against files_ having shrunk, through clear() or a new scan, while batch_rows_ still
  // holds old rows.
  if (row >= static_cast<int>(files_.size())) return std::nullopt;
  return files_[static_cast<std::size_t>(row)];
}

void FileListPanel::show_batch_event(const BatchEvent& event) {
  if (event.index < 0 || event.index >= static_cast<int>(batch_rows_.size())) return;
  QTableWidgetItem* cell = table_->item(batch_rows_[static_cast<std::size_t>(event.index)], 2);
  // The row's cells are gone if the table was cleared during the batch.
  if (!cell) return;
  switch (event.status) {
    case FileStatus::Working:
      cell->setText(QStringLiteral("Working"));
      break;
    case FileStatus::Done:
      cell->setText(QStringLiteral("Saved"));
      cell->setForeground(SAVED_COLOR);
      break;
    case FileStatus::Error:
      cell->setText(QStringLiteral("Failed"));
      cell->setForeground(FAILED_COLOR);
      break;
    case FileStatus::Cancelled:
      cell->setText(QStringLiteral("Cancelled"));
      break;
  }
  // Every event replaces the tooltip, Working included.
  cell->setToolTip(QString::fromStdString(event.message));
  fit_file_column();  // "Cancelled" and "Working" are wider than "Queued"
}

void FileListPanel::end_batch() {
  for (int row : batch_rows_) {
    QTableWidgetItem* cell = table_->item(row, 2);
    // Only rows still "Queued" change; rows with an outcome keep it. The foreground goes back to
    // the palette's text colour instead of the queued colour.
    if (cell && cell->text() == QLatin1String("Queued")) {
      cell->setText(QStringLiteral("Not started"));
      cell->setForeground(palette().color(QPalette::Text));
    }
  }
  fit_file_column();
}

bool FileListPanel::eventFilter(QObject* watched, QEvent* event) {
  // The resize event is not consumed; it still goes on to the viewport.
  if (watched == table_->viewport() && event->type() == QEvent::Resize) fit_file_column();
  // Space alone compares the selected file at full size; Ctrl+Space still
  // ticks or unticks the current row, as the item view does with Space.
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeats are ignored, so holding Space asks for one comparison. Returning true keeps the
    // table from treating Space as a tick.
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat()) {
      emit compare_requested();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FileListPanel::fit_file_column() {
  if (!table_->isVisible()) return;
  QHeaderView* header = table_->horizontalHeader();
  // Bring the content-sized columns up to date (a protected slot of the header).
  QMetaObject::invokeMethod(header, "resizeSections", Qt::DirectConnection);
  int others = 0;
  for (int column = 1; column < table_->columnCount(); ++column)
    if (!table_->isColumnHidden(column)) others += header->sectionSize(column);
  const int available = table_->viewport()->width() - others;
  // For example, a viewport of 600 with "Type" at 80 and "Status" hidden leaves 520, so a
  // preferred 200 stays 200. At a viewport of 250 the width is 170, and below the minimum section
  // size the minimum wins.
  const int width = std::max(header->minimumSectionSize(), std::min(file_column_width_, available));
  // Skipping an unchanged width avoids a needless resize and sectionResized signal.
  if (width == header->sectionSize(0)) return;
  // Marks the resize as the panel's own, so the sectionResized handler keeps the user's width.
  fitting_columns_ = true;
  header->resizeSection(0, width);
  fitting_columns_ = false;
}

}  // namespace fathomly
