#pragma once
#include <QString>
#include <QWidget>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/batch_event.h"
#include "engine/header_check.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTableWidget;
class QTableWidgetItem;

namespace fathomly {

class SelectAllCheckBox;
struct ScanResult;

// The folder and its files: the folder row ("Open folder…", the folder's
// path, "Include subfolders"), the checkable file table with its "All files"
// box and count, and the line under the table that shows the selected file's
// failure. It remembers the last chosen folder in the settings store.
//
// The panel itself is the heading above the table ("All files" and the
// count). The window places the folder row, the table and the failure line
// in its page and in its workspace grid, beside the preview's parts, so that
// the table and the preview images share a grid row.
class FileListPanel : public QWidget {
  Q_OBJECT
 public:
  explicit FileListPanel(QSettings* settings, QWidget* parent = nullptr);

  // --- parts the window lays out ------------------------------------------
  QWidget* browse_part() const;
  QWidget* path_part() const;
  QWidget* recursive_part() const;
  QWidget* table_part() const;
  QWidget* detail_part() const;
  void set_table_height_range(int minimum, int maximum);

  // --- control states, set by the window's update_controls ------------------
  // "Open folder…" is styled as the primary action while no folder is loaded.
  void set_browse_primary(bool primary);
  void set_folder_controls(bool browse_enabled, bool folder_enabled);
  // `checks_editable`: whether "All files" may change the rows' check boxes.
  void set_list_controls(bool table_enabled, bool select_all_enabled, bool checks_editable);

  // --- the folder ---------------------------------------------------------
  // The folder to scan, from the path field: "~" expanded, absolute, links
  // resolved as far as it exists; nothing when the field is blank.
  std::optional<std::filesystem::path> chosen_folder() const;
  bool include_subfolders() const;
  // Where the folder dialog opens: the shown or remembered folder, or its
  // nearest existing ancestor, or the home folder.
  QString dialog_start_folder() const;
  // Shows `folder` (absolute) in the folder field, remembers it as the last
  // folder when it exists, and asks for its scan: what choosing it in the
  // folder dialog does.
  void open_folder(const QString& folder);

  // The loaded folder, absent while none is loaded.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  // The listed files, one per table row.
  const std::vector<std::filesystem::path>& files() const { return files_; }
  // Rows whose check box is checked, ascending.
  std::vector<int> checked_rows() const;

  // Forgets the folder: no rows, "0 files", no status column, no failure line.
  void clear();
  // Lists a scanned folder, every row checked; selects nothing yet.
  void show_scan(const ScanResult& record);
  // Selects the first row, which reports the selection; false without rows.
  bool select_first();

  // --- the header check ---------------------------------------------------
  // The count line while the listed files' headers are checked ("12 files ·
  // checking 5 of 12") and once they all are ("12 files", or "12 files · 2
  // cannot be converted").
  void show_check_progress(std::size_t checked);
  // Marks the rows of files that cannot be converted: the short status in
  // the status column (shown from then on), the reason in its tooltip and
  // under the table when the row is selected, and the row unticked unless
  // the user's own tick was kept for it across a rescan. The user may tick
  // a marked row again.
  void show_checks(const std::vector<HeaderCheck>& checks);

  // --- batches ------------------------------------------------------------
  // Starts a batch over the checked rows: shows the status column and marks
  // those rows "Queued". Returns their files in row order; empty (and nothing
  // changed) when no row is checked.
  std::vector<std::filesystem::path> begin_batch();
  // The file at `index` of the running or last batch, if there is one.
  std::optional<std::filesystem::path> batch_file(int index) const;
  // Writes an event's outcome and whole message into its row's status cell.
  void show_batch_event(const BatchEvent& event);
  // How many files the running or last batch holds.
  std::size_t batch_size() const { return batch_rows_.size(); }
  // Once a batch has ended, however: its rows that never started read "Not
  // started" instead of "Queued".
  void end_batch();

 signals:
  // The user chose a folder, or toggled "Include subfolders" with a folder shown.
  void scan_requested();
  // Space pressed in the table: the selected file at full size.
  void compare_requested();
  // The table's selection changed; `file` is the selected row's file, if any.
  void selection_changed(const std::optional<std::filesystem::path>& file);
  // The set of checked rows may have changed.
  void checks_changed();

 public slots:
  void browse();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rescan();
  void sync_selection();
  void toggle_all(bool checked);
  void file_check_changed(QTableWidgetItem* item);
  void table_selection_changed();
  // The line under the table for the current row: its failure or refusal, if any.
  void show_selection_detail();
  // Narrows the file-name column, never beyond the width the user gave it,
  // so that the "Type" and "Status" columns stay in view.
  void fit_file_column();

  QSettings* settings_;
  std::optional<std::filesystem::path> folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<int> batch_rows_;  // batch position i is table row batch_rows_[i]
  bool checks_editable_ = true;
  int file_column_width_ = 200;  // the file-name column's width as last set by the user
  bool fitting_columns_ = false;
  // The ticks of the listed files, kept across the rescan that toggling
  // "Include subfolders" starts, for the folder they were made in.
  std::optional<std::filesystem::path> kept_folder_;
  std::map<std::filesystem::path, bool> kept_picks_;
  // Files whose tick came back from kept_picks_: the header check leaves it.
  std::set<std::filesystem::path> user_picked_;
  std::size_t unconvertible_ = 0;  // rows the header check marked

  QPushButton* browse_button_;
  QLineEdit* path_;
  QCheckBox* recursive_;
  SelectAllCheckBox* select_all_;
  QLabel* file_count_;
  QTableWidget* table_;
  QLabel* selection_detail_;
};

}  // namespace fathomly
