// The folder and file list: choosing and scanning a folder, the rows, their
// check boxes and the "All files" box, driven on the real window with real files.
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <filesystem>

#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

class FileListTest : public WindowTest {
 protected:
  // Three photos in a folder of their own.
  fs::path three_photos() {
    const fs::path folder = dir / "dive";
    fs::create_directories(folder);
    write_png(folder / "a.png", sample_photo_pixels());
    write_jpeg(folder / "b.jpg", blue_scene());
    write_png(folder / "c.png", blue_scene(40, 30));
    return folder;
  }

  // Only column 0 carries a check state, so this reads a row's tick.
  Qt::CheckState check_state(int row) const { return table()->item(row, 0)->checkState(); }
};

TEST_F(FileListTest, AScanOfThreeFilesChecksThemAllAndPreviewsTheFirstOnceTheScanHasFinished) {
  const fs::path folder = three_photos();
  QStringList events;
  int previews = 0;
  // job_started fires once for each job. The handler hooks each new worker's signals so that
  // events records the order of starts, results and thread ends.
  QObject::connect(window.get(), &MainWindow::job_started, [&](JobKind kind) {
    const QString mode = kind == JobKind::Scan ? QStringLiteral("scan") : QStringLiteral("preview");
    events << "start " + mode;
    if (kind == JobKind::Preview) ++previews;
    Worker* worker = window->worker();
    // Connected after the window's own slots, so these run after them.
    QObject::connect(worker, &Worker::result, window.get(), [&, worker, mode, kind] {
      events << "end " + mode;
      if (kind == JobKind::Scan) {
        EXPECT_EQ(window->worker(), worker);  // no job was started from inside result
        // When the scan's result is handled, the first file is already pending for preview,
        // although no preview job has started from this slot.
        EXPECT_EQ(preview()->pending(), file_list()->files().at(0));
      }
    });
    QObject::connect(worker, &Worker::error, window.get(), [&, mode] { events << "end " + mode; });
    QObject::connect(worker, &QThread::finished, window.get(), [&, mode] { events << "finished " + mode; });
  });

  load(folder);
  // The preview job starts after the scan's result slot has returned and before the scan thread's
  // finished signal arrives. Exactly one preview follows the scan, not one per row.
  EXPECT_EQ(events, QStringList({"start scan", "end scan", "start preview", "finished scan", "end preview",
                                 "finished preview"}));
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(preview()->previewing(), file_list()->files().at(0));

  // The folder is stored in canonical form, not as typed.
  EXPECT_EQ(file_list()->folder(), fs::canonical(folder));
  EXPECT_EQ(file_count()->text(), QStringLiteral("3 files"));
  ASSERT_EQ(table()->rowCount(), 3);
  EXPECT_EQ(table()->item(0, 0)->text(), QStringLiteral("a.png"));
  EXPECT_EQ(table()->item(1, 0)->text(), QStringLiteral("b.jpg"));
  EXPECT_EQ(table()->item(2, 0)->text(), QStringLiteral("c.png"));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(check_state(row), Qt::Checked);
  EXPECT_EQ(select_all()->checkState(), Qt::Checked);
  EXPECT_EQ(file_list()->checked_rows(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(table()->currentRow(), 0);
  EXPECT_TRUE(workspace()->isEnabled());
  // The opacity effect is disabled once a folder is loaded, so the workspace is not drawn faded.
  EXPECT_FALSE(workspace_opacity()->isEnabled());
  EXPECT_TRUE(browse_button()->objectName().isEmpty());
  EXPECT_TRUE(convert_button()->isEnabled());
  EXPECT_TRUE(recursive()->isEnabled());
  EXPECT_TRUE(strength()->isEnabled());
  // The Save tooltip counts the ticked rows; the later test shows 2 and 0 as rows are unticked.
  EXPECT_EQ(convert_button()->toolTip(), QStringLiteral("Save corrected copies of 3 checked files"));
}

TEST_F(FileListTest, CheckBoxesDriveAllFilesAndTheSaveButton) {
  window->show();
  load(three_photos());
  table()->item(0, 0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(file_list()->checked_rows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(select_all()->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(convert_button()->toolTip(), QStringLiteral("Save corrected copies of 2 checked files"));

  // With the box partly checked, a click clears every row and disables Save; a second click ticks
  // all three rows again.
  QTest::mouseClick(select_all(), Qt::LeftButton);
  EXPECT_EQ(select_all()->checkState(), Qt::Unchecked);
  EXPECT_TRUE(file_list()->checked_rows().empty());
  EXPECT_FALSE(convert_button()->isEnabled());
  EXPECT_EQ(convert_button()->toolTip(), QStringLiteral("Save corrected copies of 0 checked files"));

  QTest::mouseClick(select_all(), Qt::LeftButton);
  EXPECT_EQ(select_all()->checkState(), Qt::Checked);
  EXPECT_EQ(file_list()->checked_rows(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(convert_button()->isEnabled());

  // Unticking each row by hand brings the box to Unchecked as well, with no click on the box.
  for (int row = 0; row < 3; ++row) table()->item(row, 0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(select_all()->checkState(), Qt::Unchecked);
  EXPECT_FALSE(convert_button()->isEnabled());

  // A status written into the third column leaves the box alone.
  table()->item(0, 0)->setCheckState(Qt::Checked);
  table()->item(1, 2)->setText(QStringLiteral("Saved"));
  EXPECT_EQ(select_all()->checkState(), Qt::PartiallyChecked);
}

TEST_F(FileListTest, CountsOneFileAndAnEmptyFolder) {
  const fs::path one = dir / "one";
  fs::create_directories(one);
  write_png(one / "only.png", blue_scene());
  load(one);
  // The count uses the singular for one file.
  EXPECT_EQ(file_count()->text(), QStringLiteral("1 file"));

  const fs::path none = dir / "none";
  fs::create_directories(none);
  write_file(none / "notes.txt", "no media here");
  // The spy starts counting here, so it sees only the jobs started by loading the empty folder.
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  load(none);
  EXPECT_EQ(starts.count(), 1);  // the scan, and no preview
  EXPECT_EQ(file_count()->text(), QStringLiteral("0 files"));
  EXPECT_EQ(status()->text(), QStringLiteral("No supported files found in this folder."));
  // With no rows, the "All files" box is both unchecked and disabled, and so are the sliders and
  // Save.
  EXPECT_EQ(select_all()->checkState(), Qt::Unchecked);
  EXPECT_FALSE(select_all()->isEnabled());
  EXPECT_FALSE(strength()->isEnabled());
  EXPECT_FALSE(convert_button()->isEnabled());
  EXPECT_TRUE(workspace()->isEnabled());  // a folder is loaded, even without files
  EXPECT_FALSE(preview()->shown().has_value());
}

TEST_F(FileListTest, RowsShowRelativePathsKindsAndFullPathTooltips) {
  const fs::path folder = dir / "trip";
  fs::create_directories(folder / "day 1");
  // These files hold no real media: the kind column follows the extension alone, and the NEF file
  // is listed as RAW.
  write_file(folder / "day 1" / "x.NEF", "not really raw");
  write_file(folder / "y.webp", "not really webp");
  write_file(folder / "z.mkv", "not really a clip");
  // Signals are blocked so that ticking subfolders before any folder is loaded triggers nothing;
  // the load then scans with subfolders on.
  recursive()->blockSignals(true);
  recursive()->setChecked(true);
  recursive()->blockSignals(false);
  load(folder);
  ASSERT_EQ(table()->rowCount(), 3);
  // The relative path in the cell uses the native separator.
  const QString sep = QDir::separator();
  EXPECT_EQ(table()->item(0, 0)->text(), QStringLiteral("day 1") + sep + QStringLiteral("x.NEF"));
  // The tooltip shows the full canonical path with native separators.
  EXPECT_EQ(table()->item(0, 0)->toolTip(),
            QDir::toNativeSeparators(to_qstring(fs::canonical(folder) / "day 1" / "x.NEF")));
  EXPECT_EQ(table()->item(0, 1)->text(), QStringLiteral("RAW"));
  EXPECT_EQ(table()->item(1, 1)->text(), QStringLiteral("Photo"));
  EXPECT_EQ(table()->item(2, 1)->text(), QStringLiteral("Video"));
  // The clip is no clip: the header check marks it before any batch.
  EXPECT_EQ(table()->item(2, 2)->text(), QStringLiteral("Unsupported"));
  // Only the first column has a check state, so only it shows a check box.
  EXPECT_FALSE(table()->item(1, 1)->data(Qt::CheckStateRole).isValid());
  EXPECT_FALSE(table()->item(1, 2)->data(Qt::CheckStateRole).isValid());
  // The unreadable first file fails its preview quietly.
  EXPECT_EQ(status()->text(), QStringLiteral("Preview unavailable."));
  // The progress detail names the file whose preview failed.
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("x.NEF"));
}

TEST_F(FileListTest, TogglingIncludeSubfoldersRescansAndForgetsStatusesAndThePreview) {
  const fs::path folder = three_photos();
  fs::create_directories(folder / "deeper");
  write_png(folder / "deeper" / "d.png", blue_scene());
  load(folder);
  EXPECT_EQ(file_count()->text(), QStringLiteral("3 files"));
  // The test leaves a status and an output folder behind, to show that the rescan clears both.
  table()->setColumnHidden(2, false);
  table()->item(1, 2)->setText(QStringLiteral("Saved"));
  batch()->set_output(folder / "Corrected" / "earlier");

  QSignalSpy starts(window.get(), &MainWindow::job_started);
  // Ticking the box starts the scan at once, so the status, the cleared preview and the hidden
  // status column are checked before waiting.
  recursive()->setChecked(true);
  EXPECT_EQ(status()->text(), QStringLiteral("Looking for photos and videos…"));
  EXPECT_FALSE(preview()->shown().has_value());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("Preview"));
  EXPECT_TRUE(table()->isColumnHidden(2));
  // The earlier output folder is forgotten along with the statuses.
  EXPECT_FALSE(batch()->output().has_value());
  ASSERT_GE(starts.count(), 1);
  EXPECT_EQ(starts.at(0).at(0).value<JobKind>(), JobKind::Scan);
  wait_idle();
  EXPECT_EQ(file_count()->text(), QStringLiteral("4 files"));
  for (int row = 0; row < 4; ++row) EXPECT_EQ(table()->item(row, 2)->text(), QString());
}

TEST_F(FileListTest, ScanningNeedsAFolderAndNeverOverlapsAJob) {
  // With no folder in the path field, scan only sets a message and creates no worker.
  window->scan();
  EXPECT_EQ(status()->text(), QStringLiteral("Choose or enter a folder first."));
  EXPECT_EQ(window->worker(), nullptr);

  QSemaphore* g = &gate;
  // A scan job blocked on the gate keeps a worker busy.
  window->start(JobKind::Scan, [g](const CancelToken&, const JobProgress&) -> JobResult {
    g->acquire();
    return ScanResult{};
  });
  Worker* running = window->worker();
  path()->setText(to_qstring(dir.path()));
  // A second scan during the first leaves the same worker in place, and the browse button stays
  // disabled.
  window->scan();
  EXPECT_EQ(window->worker(), running);
  EXPECT_FALSE(browse_button()->isEnabled());
  // Opening the gate and draining the work leaves no job running when the test ends.
  gate.release();
  wait_idle();
}

TEST_F(FileListTest, AFailedScanLeavesNoFolderAndAllowsChoosingAgain) {
  // The watcher records every message box shown; the failed scan must show exactly one.
  MessageBoxWatcher boxes;
  path()->setText(to_qstring(dir / "missing"));
  window->scan();
  wait_idle();
  TRY_TRUE(boxes.texts.size() == 1);
  EXPECT_EQ(status()->text(), QStringLiteral("Could not complete this operation."));
  EXPECT_FALSE(file_list()->folder().has_value());
  EXPECT_FALSE(recursive()->isEnabled());
  EXPECT_TRUE(browse_button()->isEnabled());
  // The typed path is kept in the field, so the user can correct it and scan again.
  EXPECT_EQ(path()->text(), to_qstring(dir / "missing"));
  EXPECT_FALSE(progress_detail()->text().isEmpty());
}

TEST_F(FileListTest, TheFolderDialogOpensWhereTheUserLastWasOrItsNearestExistingAncestor) {
  // With no saved folder and an empty path field, the dialog opens in the home folder.
  EXPECT_EQ(file_list()->dialog_start_folder(), QDir::homePath());
  // A saved folder that no longer exists is walked up to its nearest existing ancestor, here the
  // test directory.
  settings->setValue(QStringLiteral("last_folder"), to_qstring(dir / "gone" / "deeper"));
  EXPECT_EQ(file_list()->dialog_start_folder(), to_qstring(dir.path()));
  settings->setValue(QStringLiteral("last_folder"), QStringLiteral("~"));
  EXPECT_EQ(file_list()->dialog_start_folder(), QDir::homePath());
  // A path in the field takes precedence over the saved folder once it exists. Creating it after
  // setText shows that existence is checked when the start folder is asked for.
  path()->setText(to_qstring(dir / "shown"));
  fs::create_directories(dir / "shown");
  EXPECT_EQ(file_list()->dialog_start_folder(), to_qstring(dir / "shown"));
}

TEST_F(FileListTest, ChoosingAFolderRemembersItAtOnceAndScansIt) {
  const fs::path folder = three_photos();
  {
    // An empty answer cancels the dialog, so nothing is stored and the path stays empty.
    FolderDialogAnswer answer{QString()};
    file_list()->browse();
    EXPECT_EQ(answer.opened_in, QDir::homePath());
    EXPECT_EQ(answer.caption, QStringLiteral("Choose underwater media folder"));
  }
  EXPECT_FALSE(settings->contains(QStringLiteral("last_folder")));
  EXPECT_TRUE(path()->text().isEmpty());

  FolderDialogAnswer answer{to_qstring(folder)};
  file_list()->browse();
  ASSERT_NE(window->worker(), nullptr);  // the scan runs
  // A separate QSettings reads the ini file from disk, showing that the folder was written at once
  // and not at window close.
  const QSettings stored(to_qstring(dir / "settings.ini"), QSettings::IniFormat);
  EXPECT_EQ(stored.value(QStringLiteral("last_folder")).toString(), to_qstring(folder));
  EXPECT_EQ(path()->text(), to_qstring(folder));
  EXPECT_EQ(path()->toolTip(), to_qstring(folder));
  wait_idle();
  EXPECT_EQ(file_count()->text(), QStringLiteral("3 files"));

  // The next window opens the dialog there.
  MainWindow next(settings.get());
  EXPECT_EQ(next.findChild<FileListPanel*>()->dialog_start_folder(), to_qstring(folder));
}

TEST_F(FileListTest, TabLeavesTheFileListAndReachesTheSlidersAndSaveFiles) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  load(three_photos());
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    table()->setFocus();
    ASSERT_TRUE(table()->hasFocus());
    // Tab and Backtab must move focus out of the table without changing its current row.
    const int row = table()->currentRow();
    QTest::keyClick(table(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_FALSE(table()->hasFocus()) << key;
    EXPECT_EQ(table()->currentRow(), row) << key;
  }
  // Going round with Tab from the list reaches every adjustment and "Save files".
  table()->setFocus();
  QSet<QWidget*> reached;
  // Every widget that takes focus over thirty Tab presses is collected, and each adjustment and
  // Save must be among them.
  for (int press = 0; press < 30; ++press) {
    QTest::keyClick(key_target(), Qt::Key_Tab);
    reached.insert(QApplication::focusWidget());
  }
  for (QWidget* control : std::initializer_list<QWidget*>{strength(), recovery(), contrast(), convert_button()})
    EXPECT_TRUE(reached.contains(control)) << control->accessibleName().toStdString();
}

TEST_F(FileListTest, CtrlOOpensTheFolderDialogUnlessAJobRuns) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // The tooltip keeps its text; the shortcut is told to assistive tools.
  EXPECT_TRUE(browse_button()->toolTip().startsWith(QStringLiteral("Photos, videos and RAW (3FR, ")));
  EXPECT_TRUE(browse_button()->accessibleDescription().contains(
      QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
  const fs::path folder = three_photos();
  {
    FolderDialogAnswer answer{to_qstring(folder)};
    // The dialog is answered by the helper; waiting for its caption shows that the shortcut opened
    // it.
    QTest::keyClick(key_target(), Qt::Key_O, Qt::ControlModifier);
    TRY_TRUE(answer.caption == QStringLiteral("Choose underwater media folder"));
  }
  TRY_TRUE(file_list()->files().size() == 3u);
  wait_idle();

  QSemaphore* g = &gate;
  // This scan job waits on the gate and then throws Cancelled, so it ends without a result.
  window->start(JobKind::Scan, [g](const CancelToken&, const JobProgress&) -> JobResult {
    g->acquire();
    throw Cancelled();
  });
  // The button is disabled while a job runs, and the shortcut does not press it.
  QTest::keyClick(key_target(), Qt::Key_O, Qt::ControlModifier);
  // isDown stays false: the shortcut did not press the disabled button.
  EXPECT_FALSE(browse_button()->isDown());
  gate.release();
  wait_idle();
}

TEST_F(FileListTest, ALongNameKeepsItsStartAndItsExtensionInView) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  const fs::path folder = dir / "long";
  fs::create_directories(folder);
  write_png(folder / "x.png", blue_scene(16, 16));
  load(folder);
  // Clearing the selection keeps the selection highlight out of the grabbed pixels.
  table()->clearSelection();
  // At 150 pixels the cell is far too narrow for the roughly eighty-character names below, so the
  // name must be shortened when drawn.
  table()->setColumnWidth(0, 150);
  const std::string middle(60, 'm');
  // The cell as drawn for a name.
  const auto drawn = [&](const std::string& name) {
    // The helper sets the name and grabs the cell's rectangle from the viewport, so the compared
    // images show what is drawn.
    table()->item(0, 0)->setText(QString::fromStdString(name));
    return table()->viewport()->grab(table()->visualItemRect(table()->item(0, 0))).toImage();
  };
  const QImage shown = drawn("GOPR_" + middle + "_A_0042.jpg");
  // Names differing only deep in the middle look alike...
  EXPECT_EQ(drawn("GOPR_" + middle + "_B_0042.jpg"), shown);
  // ...but a different start or extension shows.
  EXPECT_NE(drawn("DSCF_" + middle + "_A_0042.jpg"), shown);
  EXPECT_NE(drawn("GOPR_" + middle + "_A_0042.png"), shown);
  // The number just before the extension also stays in view, so 0042 and 0043 draw differently.
  EXPECT_NE(drawn("GOPR_" + middle + "_A_0043.jpg"), shown);
}

}  // namespace
}  // namespace fathomly::testing
