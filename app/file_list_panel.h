#pragma once
#include <QString>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/batch_event.h"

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

  // --- batches ------------------------------------------------------------
  // Starts a batch over the checked rows: shows the status column and marks
  // those rows "Queued". Returns their files in row order; empty (and nothing
  // changed) when no row is checked.
  std::vector<std::filesystem::path> begin_batch();
  // The file at `index` of the running or last batch, if there is one.
  std::optional<std::filesystem::path> batch_file(int index) const;
  // Writes an event's outcome and whole message into its row's status cell.
  void show_batch_event(const BatchEvent& event);

 signals:
  // The user chose a folder, or toggled "Include subfolders" with a folder shown.
  void scan_requested();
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

  QPushButton* browse_button_;
  QLineEdit* path_;
  QCheckBox* recursive_;
  SelectAllCheckBox* select_all_;
  QLabel* file_count_;
  QTableWidget* table_;
  QLabel* selection_detail_;
};

}  // namespace fathomly
