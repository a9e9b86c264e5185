// The batch display on the real window: real conversions of generated photos
// by the window's engine, and the display rules fed with chosen events.
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTextBrowser>
#include <algorithm>
#include <filesystem>

#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"
#include "tests/support/read_only_folder.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Foreground colours that the status cell is expected to show for Queued, Saved and Failed rows,
// compared by exact RGB value.
const QColor QUEUED(0x21, 0x44, 0x46);
const QColor SAVED(0x14, 0x7b, 0x70);
const QColor FAILED(0xa3, 0x4e, 0x2b);

// Each test starts with a loaded folder whose table rows 0, 1 and 2 hold a.png, b.jpg and c.jpg,
// in that order and all ticked, so a default batch has three files.
class BatchDisplayTest : public WindowTest {
 protected:
  // a and c convert; b is not a JPEG and fails.
  void SetUp() override {
    // The base fixture's set-up runs first, before `dir` and the window are used.
    WindowTest::SetUp();
    folder = dir / "dive";
    fs::create_directories(folder);
    write_png(folder / "a.png", blue_scene());
    // The name says JPEG but the content is plain text, so this file's conversion fails during the
    // batch.
    write_file(folder / "b.jpg", "this is no JPEG");
    write_jpeg(folder / "c.jpg", sample_photo_pixels());
    load(folder);
    // An ASSERT rather than an EXPECT: every later step indexes rows 0 to 2 directly.
    ASSERT_EQ(file_list()->files().size(), 3u);
    // The header check unticked b.jpg; ticked again, it meets its failure in the batch.
    EXPECT_EQ(table()->item(1, 0)->checkState(), Qt::Unchecked);
    // With all three rows ticked, the batch totals 3, which the "File %1 of 3" and "2 saved · 1
    // failed" expectations rely on.
    table()->item(1, 0)->setCheckState(Qt::Checked);
  }

  // Column 2 is the status column, whose text, colour and tooltip the tests check.
  QTableWidgetItem* cell(int row) const { return table()->item(row, 2); }
  QColor color(int row) const { return cell(row)->foreground().color(); }

  // The table row of the file at `index` of the batch, or -1.
  int batch_row(int index) const {
    const auto file = file_list()->batch_file(index);
    const auto& files = file_list()->files();
    // When batch_file has no value for `index`, the search starts at the end and the result is -1.
    // For example, in a second batch over c.jpg alone, index 0 maps to row 2.
    const auto found = file ? std::find(files.begin(), files.end(), *file) : files.end();
    return found == files.end() ? -1 : static_cast<int>(found - files.begin());
  }

  // Calls the window's progress handler directly on the test's thread, so the display rules are
  // checked without a running job.
  void send(const BatchEvent& event) { window->progress(event); }

  fs::path folder;
};

TEST_F(BatchDisplayTest, ABatchWithOneFailureEndsFinishedWithTheOverallBarFull) {
  // One record per batch event: the event's index and status, plus the status line and that file's
  // cell as the window showed them at that moment.
  struct Seen {
    int index;
    FileStatus status;
    QString line;
    QString cell;
  };
  std::vector<Seen> seen;
  // The connection is made only when a job starts, because worker() then returns that job's
  // worker.
  QObject::connect(window.get(), &MainWindow::job_started, [&] {
    // Connected after the window's own slot, so this sees what it showed.
    QObject::connect(window->worker(), &Worker::progress, window.get(), [&](const JobProgressValue& value) {
      const auto* event = std::get_if<BatchEvent>(&value);
      if (!event) return;  // the previews' progress
      const int row = batch_row(event->index);
      seen.push_back({event->index, event->status, status()->text(), cell(row)->text()});
    });
  });

  // The batch runs in the background, so the checks before wait_idle see the display as convert
  // set it up, before any event is handled.
  window->convert();
  ASSERT_NE(window->worker(), nullptr);
  EXPECT_FALSE(table()->isColumnHidden(2));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(cell(row)->text(), QStringLiteral("Queued"));
    EXPECT_EQ(color(row), QUEUED);
  }
  EXPECT_EQ(status()->text(), QStringLiteral("Starting conversion…"));
  EXPECT_FALSE(overall()->isHidden());
  EXPECT_FALSE(cancel_button()->isHidden());
  EXPECT_TRUE(convert_button()->isHidden());
  // Returns once the job has ended and the queued progress events, which fill `seen`, have been
  // handled.
  wait_idle();

  // a.png and c.jpg saved, b.jpg failed.
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 2 saved · 1 failed"));
  // The overall bar runs from 0 to 1000 and is full after the last file's final event.
  EXPECT_EQ(overall()->value(), 1000);
  EXPECT_EQ(progress_detail()->text(),
            QStringLiteral("Completed files and a conversion report are in the output folder."));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(color(0), SAVED);
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);
  EXPECT_FALSE(cell(1)->toolTip().isEmpty());
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Saved"));
  // The green sample photo carries a warning.
  EXPECT_EQ(cell(2)->toolTip(), QStringLiteral("Saved — review suggested"));
  ASSERT_TRUE(batch()->output().has_value());
  EXPECT_TRUE(fs::exists(*batch()->output() / "report.json"));
  // The copy's name keeps the full source name, extension included, and appends ".corrected.png".
  EXPECT_TRUE(fs::exists(*batch()->output() / "a.png.corrected.png"));
  EXPECT_FALSE(open_button()->isHidden());
  EXPECT_TRUE(open_button()->isEnabled());
  // After the batch, the overall bar hides while the open button stays shown.
  EXPECT_TRUE(overall()->isHidden());

  // Every file's first event shows 0% and "Working"; its last 100% and the outcome.
  for (int index = 0; index < 3; ++index) {
    std::vector<Seen> mine;
    for (const Seen& s : seen)
      if (s.index == index) mine.push_back(s);
    // At least one start event and one end event per file.
    ASSERT_GE(mine.size(), 2u);
    EXPECT_TRUE(mine.front().line.endsWith(QStringLiteral(" · 0%"))) << mine.front().line.toStdString();
    // The event index counts from zero and the line counts from one: index 0 reads "File 1 of 3".
    EXPECT_TRUE(mine.front().line.startsWith(QStringLiteral("File %1 of 3 · ").arg(index + 1)));
    EXPECT_EQ(mine.front().cell, QStringLiteral("Working"));
    EXPECT_TRUE(mine.back().line.endsWith(QStringLiteral(" · 100%")));
    // Only b.jpg, at index 1, fails.
    EXPECT_EQ(mine.back().cell, index == 1 ? QStringLiteral("Failed") : QStringLiteral("Saved"));
  }

  // The failure shows under the list when its row is selected, and only then.
  table()->selectRow(1);
  EXPECT_EQ(selection_detail()->text(), cell(1)->toolTip());
  EXPECT_FALSE(selection_detail()->isHidden());
  // Selecting a row starts a preview; waiting lets it end before the next selection changes the
  // detail line.
  wait_idle();
  table()->selectRow(0);
  EXPECT_TRUE(selection_detail()->isHidden());
  wait_idle();
}

TEST_F(BatchDisplayTest, CancellingDuringTheSecondFileKeepsTheFirstAndMarksTheThirdNotStarted) {
  // All three rows take part, so the counts below add up to 3.
  for (int row = 0; row < 3; ++row) table()->item(row, 0)->setCheckState(Qt::Checked);
  QObject::connect(window.get(), &MainWindow::job_started, [&] {
    Worker* worker = window->worker();
    // Runs on the job's thread at the moment the second file begins.
    QObject::connect(
        worker, &Worker::progress, worker,
        [worker](const JobProgressValue& value) {
          // The first event with index 1 is the second file's start, so a.png has already finished
          // and c.jpg is never begun.
          if (const auto* event = std::get_if<BatchEvent>(&value); event && event->index == 1) worker->cancel.set();
        },
        Qt::DirectConnection);
  });
  window->convert();
  wait_idle();
  // b.jpg, cancelled while in progress, counts as neither saved nor failed.
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelled · 1 saved · 0 failed · 1 not started"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Cancelled"));
  // Once the batch has ended, no row still reads "Queued".
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Not started"));
  EXPECT_NE(color(2), QUEUED);
  EXPECT_EQ(progress_detail()->text(),
            QStringLiteral("Completed files and a conversion report are in the output folder."));
  // Overall bar = (index + fraction) / total × 1000: (1 + 0) / 3 × 1000 = 333.3, shown as 333.
  EXPECT_EQ(overall()->value(), 333);  // where the last event, (index 1, fraction 0), left it
  EXPECT_FALSE(open_button()->isHidden());
}

TEST_F(BatchDisplayTest, ASecondBatchOverFewerRowsResetsOnlyItsOwnRows) {
  window->convert();
  wait_idle();
  const QString failure = cell(1)->toolTip();
  const fs::path first_output = *batch()->output();
  // Only row 2, c.jpg, stays ticked, so the second batch holds one file.
  table()->item(0, 0)->setCheckState(Qt::Unchecked);
  table()->item(1, 0)->setCheckState(Qt::Unchecked);

  window->convert();
  // The batch's index 0 is now table row 2, and index 1 does not exist.
  EXPECT_EQ(batch_row(0), 2);
  EXPECT_FALSE(file_list()->batch_file(1).has_value());
  // Only the new batch's row returns to Queued; rows 0 and 1 keep the first batch's text and
  // colour.
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Queued"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 1 saved · 0 failed"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(color(0), SAVED);
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);
  // The first batch's failure message also survives in the tooltip.
  EXPECT_EQ(cell(1)->toolTip(), failure);
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Saved"));
  // Each batch writes into a new output folder.
  EXPECT_NE(*batch()->output(), first_output);
}

TEST_F(BatchDisplayTest, TheStatusColumnStaysInViewBesideTheFileNames) {
  window->show();
  TRY_TRUE(table()->isVisible());
  window->convert();
  wait_idle();
  QHeaderView* header = table()->horizontalHeader();
  // The sum of the widths of all three columns.
  const auto columns_width = [&] { return header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2); };
  // All three columns fit inside the viewport, so the status column never needs horizontal
  // scrolling.
  EXPECT_LE(columns_width(), table()->viewport()->width());
  EXPECT_GE(header->sectionSize(0), header->minimumSectionSize());
  // The names column stays resizable by the user even after being narrowed to fit.
  EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);

  // With room again (one column below 1000 pixels), the names get their width back.
  window->resize(800, 600);
  TRY_TRUE(header->sectionSize(0) == 200);
  EXPECT_LE(columns_width(), table()->viewport()->width());
}

TEST_F(BatchDisplayTest, NothingHappensWithoutCheckedRowsOrWhileAPreviewRuns) {
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  // Unticking every row leaves convert nothing to save.
  for (int row = 0; row < 3; ++row) table()->item(row, 0)->setCheckState(Qt::Unchecked);
  // The header check's mark on b.jpg already shows the status column.
  const bool column_hidden = table()->isColumnHidden(2);
  window->convert();
  EXPECT_EQ(starts.count(), 0);
  // Convert with nothing checked neither shows nor hides the status column.
  EXPECT_EQ(table()->isColumnHidden(2), column_hidden);
  for (int row = 0; row < 3; ++row) EXPECT_NE(cell(row)->text(), QStringLiteral("Queued")) << row;

  table()->item(0, 0)->setCheckState(Qt::Checked);
  // Selecting a row starts its preview, so the window is busy when convert is called.
  table()->selectRow(2);  // a preview runs
  ASSERT_NE(window->worker(), nullptr);
  window->convert();
  EXPECT_EQ(starts.count(), 1);
  // The only start recorded is the preview's, so the convert called while it ran started nothing.
  EXPECT_EQ(starts.at(0).at(0).value<JobKind>(), JobKind::Preview);
  wait_idle();
}

TEST_F(BatchDisplayTest, CtrlSSavesTheCheckedFilesAndEscapeCancelsAJob) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  // The tooltips keep their texts; the shortcuts are told to assistive tools,
  // and Cancel's tooltip names its key.
  EXPECT_EQ(convert_button()->toolTip(), QStringLiteral("Save corrected copies of 3 checked files"));
  // The shortcut is compared in the platform's own notation, so the check holds wherever Save has
  // a different key.
  EXPECT_TRUE(convert_button()->accessibleDescription().contains(
      QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
  EXPECT_TRUE(cancel_button()->toolTip().contains(QStringLiteral("(Esc)")));

  // Nothing to save: the shortcut does not press the disabled button.
  for (int row = 0; row < 3; ++row) table()->item(row, 0)->setCheckState(Qt::Unchecked);
  QTest::keyClick(table(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(convert_button()->isDown());

  // a.png and c.jpg both convert, so the batch ends with no failure.
  table()->item(0, 0)->setCheckState(Qt::Checked);
  table()->item(2, 0)->setCheckState(Qt::Checked);
  QTest::keyClick(table(), Qt::Key_S, Qt::ControlModifier);
  TRY_TRUE(starts.count() == 1);
  EXPECT_EQ(starts.at(0).at(0).value<JobKind>(), JobKind::Convert);
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Queued"));
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Queued"));
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 2 saved · 0 failed"));

  // A job that waits for the test: Escape presses "Cancel".
  QSemaphore* g = &gate;
  window->start(JobKind::Scan, [g](const CancelToken& cancel, const JobProgress&) -> JobResult {
    g->acquire();
    // Runs only after the release, when it sees the cancel requested by Escape and ends the job as
    // cancelled.
    check_cancel(cancel);
    return ScanResult{};
  });
  QTest::keyClick(key_target(), Qt::Key_Escape);
  TRY_TRUE(status()->text() == QStringLiteral("Cancelling… completed files will be kept."));
  // Once pressed, Cancel stays disabled while the job winds down.
  EXPECT_FALSE(cancel_button()->isEnabled());
  // Releasing the gate lets the job reach its cancel check.
  gate.release();
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelled."));
}

TEST_F(BatchDisplayTest, EscapeLeavesARunningPreviewAlone) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Selecting row 2 starts its preview.
  table()->selectRow(2);
  ASSERT_TRUE(window->busy());
  QTest::keyClick(key_target(), Qt::Key_Escape);
  EXPECT_FALSE(cancel_button()->isDown());  // hidden during a preview
  wait_idle();
  ASSERT_TRUE(preview()->shown().has_value());
  // The preview finished and shows c.jpg, so Escape did not cancel it.
  EXPECT_EQ(preview()->shown()->path, file_list()->files().at(2));
}

TEST_F(BatchDisplayTest, ProgressBarsAndTheStatusLineRoundHalvesToEven) {
  // begin_batch marks the three checked rows as the batch without starting a job, so the events
  // sent below can name indexes 0 to 2.
  ASSERT_EQ(file_list()->begin_batch().size(), 3u);  // rows 0, 1 and 2
  // file_bar is fraction × 1000, overall_bar is (index + fraction) / total × 1000, and the line
  // shows fraction × 100, each rounded half to even: 12.5% shows as 12 and 37.5% as 38, and (2 +
  // 0.375) / 3 × 1000 = 791.7 gives 792.
  const struct {
    int index;
    double fraction;
    int total;
    int file_bar;
    int overall_bar;
    const char* line;
  } cases[] = {
      {1, 0.15, 5, 150, 230, "File 2 of 5 · 15%"},  {0, 0.125, 3, 125, 42, "File 1 of 3 · 12%"},
      {2, 0.375, 3, 375, 792, "File 3 of 3 · 38%"}, {0, 0.0005, 1, 0, 0, "File 1 of 1 · 0%"},
      {0, 0.0015, 1, 2, 2, "File 1 of 1 · 0%"},     {2, 1.0, 3, 1000, 1000, "File 3 of 3 · 100%"},
  };
  for (const auto& c : cases) {
    // The event's own total sets "of N" and the overall bar: with 5, (1 + 0.15) / 5 × 1000 = 230,
    // although the batch holds 3 files.
    send({c.index, c.fraction, c.total, "Correcting photo", FileStatus::Working, dir / "out"});
    EXPECT_EQ(file_progress()->value(), c.file_bar) << c.fraction;
    EXPECT_EQ(overall()->value(), c.overall_bar) << c.fraction;
    EXPECT_EQ(status()->text(), QString::fromUtf8(c.line));
  }
  // The output folder comes from the events, and it enables the open button even before the batch
  // ends.
  EXPECT_EQ(batch()->output(), dir / "out");
  EXPECT_TRUE(open_button()->isEnabled());
}

TEST_F(BatchDisplayTest, TheDetailLineShowsTheFirstLineCutAndTheTooltipKeepsEverything) {
  ASSERT_EQ(file_list()->begin_batch().size(), 3u);  // rows 0, 1 and 2
  const std::string out = (dir / "out").string();

  const std::string long_line(200, 'e');
  send({1, 1.0, 3, long_line + "\nmore", FileStatus::Error, out});
  // Only the first line shows, cut to 130 characters after the file name and " · ".
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("b.jpg · ") + QString(130, QLatin1Char('e')));
  EXPECT_FALSE(progress_detail()->isHidden());
  // The tooltip keeps the whole message, with all of its lines.
  EXPECT_EQ(cell(1)->toolTip(), QString::fromStdString(long_line + "\nmore"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);

  send({2, 1.0, 3, "Video conversion failed:\n[libx264] broken\nmore", FileStatus::Error, out});
  // A short first line is shown whole; the lines after it appear only in the tooltip.
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("c.jpg · Video conversion failed:"));
  EXPECT_EQ(cell(2)->toolTip(), QStringLiteral("Video conversion failed:\n[libx264] broken\nmore"));

  send({0, 1.0, 3, "Saved — review suggested", FileStatus::Done, out});
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("a.png · Saved — review suggested"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  // A Done event's message goes to the tooltip, while the cell reads just "Saved".
  EXPECT_EQ(cell(0)->toolTip(), QStringLiteral("Saved — review suggested"));
  EXPECT_EQ(color(0), SAVED);

  // "Working" and "Cancelled" leave the colour as it was.
  send({0, 0.0, 3, "", FileStatus::Working, out});
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Working"));
  EXPECT_EQ(color(0), SAVED);
  // An empty message still shows the file name and the separator.
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("a.png · "));
  send({0, 0.0, 3, "Cancelled", FileStatus::Cancelled, out});
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Cancelled"));
  EXPECT_EQ(color(0), SAVED);
}

TEST_F(BatchDisplayTest, AFolderThatCannotBeWrittenSavesIntoAnotherFolderChosenOnce) {
  // Made before the folders are locked, so that it can later be offered as a choice.
  fs::create_directories(folder / "Corrected" / "old");
  fs::create_directory(dir / "locked");
  fs::create_directory(dir / "elsewhere");
  // The source folder, its Corrected folder and `locked` are read-only for the rest of the test.
  const ReadOnlyFolder card(folder);
  const ReadOnlyFolder card_output(folder / "Corrected");
  const ReadOnlyFolder locked(dir / "locked");
  // The sentence expected when a Corrected folder cannot be made inside `place`.
  const auto refusal = [](const fs::path& place) {
    return QStringLiteral("Cannot create the folder “Corrected” in %1: Permission denied.").arg(to_qstring(place));
  };
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  {
    // A folder inside the card's Corrected folder, then a read-only one: each
    // gets its sentence and a second chance; the third folder serves.
    MessageBoxWatcher boxes;
    // The folder dialog returns these answers in order, one for each time it is asked.
    FolderDialogAnswer dialogs(
        {to_qstring(folder / "Corrected" / "old"), to_qstring(dir / "locked"), to_qstring(dir / "elsewhere")});
    window->convert();
    TRY_TRUE(status()->text().startsWith(QStringLiteral("Finished")));
    wait_idle();
    // One box for the source folder's refusal and one for each of the two rejected choices.
    ASSERT_EQ(boxes.texts.size(), 3) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
    // The card's Corrected folder exists but takes no new folder either.
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Cannot create the folder “")))
        << boxes.texts[0].toStdString();
    // The newline shows that more text follows the refusal sentence in the same box.
    EXPECT_TRUE(boxes.texts[0].contains(
        QStringLiteral("” in %1: Permission denied.\n").arg(to_qstring(*file_list()->folder() / "Corrected"))))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[1].startsWith(
        QStringLiteral("The folder %1 lies inside the source folder's Corrected folder; choose a folder outside it.")
            .arg(to_qstring(folder / "Corrected" / "old"))))
        << boxes.texts[1].toStdString();
    EXPECT_TRUE(boxes.texts[2].startsWith(refusal(dir / "locked"))) << boxes.texts[2].toStdString();
    // Three dialogs were needed: the third answer was accepted.
    EXPECT_EQ(dialogs.captions.size(), 3);
    EXPECT_EQ(dialogs.caption, QStringLiteral("Choose a folder for the corrected copies"));
  }
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 2 saved · 1 failed"));
  ASSERT_TRUE(batch()->output().has_value());
  const fs::path output = *batch()->output();
  // The output is a new folder inside a Corrected folder created within the chosen folder.
  EXPECT_EQ(output.parent_path(), dir / "elsewhere" / "Corrected");
  EXPECT_TRUE(fs::is_regular_file(output / ".underwater-output"));
  EXPECT_TRUE(fs::is_regular_file(output / "report.json"));
  EXPECT_TRUE(fs::is_regular_file(output / "a.png.corrected.png"));
  // Nothing was written into either rejected folder.
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
  EXPECT_TRUE(fs::is_empty(folder / "Corrected" / "old"));

  // The choice holds for this folder: the next save asks nothing.
  {
    MessageBoxWatcher boxes;
    // No answers are given, so any dialog shown here would find none.
    FolderDialogAnswer dialogs(QStringList{});
    window->convert();
    wait_idle();
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(dialogs.captions.isEmpty());
  }
  ASSERT_TRUE(batch()->output().has_value());
  // A new output folder, in the same remembered place.
  EXPECT_NE(*batch()->output(), output);
  EXPECT_EQ(batch()->output()->parent_path(), dir / "elsewhere" / "Corrected");
}

TEST_F(BatchDisplayTest, GivingUpOnAnotherFolderSavesNothing) {
  const ReadOnlyFolder card(folder);
  // Two rounds: the refusal box is cancelled, or it is accepted and the folder dialog then gives
  // no folder.
  for (const bool at_the_box : {true, false}) {
    // Either the box is answered with Cancel, or the dialog is.
    QTimer answer_box;
    // Every 5 ms the timer clicks a button of whichever message box is modal, and ignores other
    // modal widgets.
    QObject::connect(&answer_box, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->button(at_the_box ? QMessageBox::Cancel : QMessageBox::Ok)->click();
    });
    answer_box.start(5);
    FolderDialogAnswer dialogs(QStringList{});
    window->convert();
    // Done when the job has ended, nothing modal remains and, in the dialog round, the dialog was
    // asked.
    TRY_TRUE(!window->busy() && !QApplication::activeModalWidget() && (at_the_box || !dialogs.captions.isEmpty()));
    EXPECT_EQ(dialogs.captions.size(), at_the_box ? 0 : 1);
    EXPECT_TRUE(status()->text().startsWith(QStringLiteral("Cannot create the folder")))
        << status()->text().toStdString();
    // Giving up leaves no output folder, and the status line shows the refusal.
    EXPECT_FALSE(batch()->output().has_value());
  }
  // Neither round created a Corrected folder in the source.
  EXPECT_FALSE(fs::exists(folder / "Corrected"));
}

TEST_F(BatchDisplayTest, AfterASaveTheOutputFolderShowsAsSelectableTextAndCanBeCopied) {
  QLabel* shown = part<QLabel>("output_path");
  EXPECT_TRUE(shown->isHidden());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->convert();
  wait_idle();
  ASSERT_TRUE(batch()->output().has_value());
  const QString path = QDir::toNativeSeparators(to_qstring(*batch()->output()));
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text(), path);
  // The path label's text can be selected as a whole.
  shown->setSelection(0, static_cast<int>(path.size()));
  EXPECT_EQ(shown->selectedText(), path);

  // No file manager takes the folder: its path goes to the clipboard instead.
  QObject nobody;
  // The handler names a slot that does not exist, so opening the folder cannot succeed.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &nobody, "no_such_slot");
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(open_button(), Qt::LeftButton);
  // Removed right after the click, so no later test finds this handler installed.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
  EXPECT_EQ(progress_detail()->text(),
            QStringLiteral("No file manager opened the output folder; its path is copied to the clipboard."));
  EXPECT_TRUE(progress_detail()->isVisible());
}

TEST_F(BatchDisplayTest, ViewSavedFilesAsksTheDesktopToOpenTheOutputFolder) {
  QTextBrowser receiver;  // stands in for the desktop's file manager
  // QTextBrowser's setSource receives the URL that the desktop would be asked to open.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "setSource");
  batch()->open_output();  // no output yet: nothing happens
  EXPECT_TRUE(receiver.source().isEmpty());
  // Sets an output folder directly, without running a batch.
  batch()->set_output(dir / "out");
  batch()->open_output();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // The desktop is asked for a file URL of the output folder itself.
  EXPECT_EQ(receiver.source(), QUrl::fromLocalFile(to_qstring(dir / "out")));
}

}  // namespace
}  // namespace fathomly::testing
