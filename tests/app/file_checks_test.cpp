// What a first use of the window meets around the preview and the batch: the
// header check of a listing, the picks kept across "Include subfolders", the
// question when closing during a save, the loading preview and Save LUT.
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <filesystem>
#include <map>
#include <string>

#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Each file in the folder stands for one case the header check has to judge: a good PNG, a
// zero-byte JPEG, text under a .jpg name, a clip with no video, a good JPEG, and one PNG in a
// subfolder.
class FileChecksTest : public WindowTest {
 protected:
  // Rows: 0 a_good.png, 1 b_empty.jpg, 2 c_fake.jpg, 3 d_clip.mp4 (no video in it), 4 e_good.jpg.
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "dive";
    // Creating the nested path also creates the folder itself, so one call builds both levels.
    fs::create_directories(folder / "deeper");
    write_png(folder / "a_good.png", blue_scene());
    write_file(folder / "b_empty.jpg", "");
    write_file(folder / "c_fake.jpg", "this is no JPEG");
    // The lavfi sine source gives the clip only an audio stream, so row 3 is refused with "No
    // video stream was found."
    make_clip(folder / "d_clip.mp4", {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "1"});
    write_jpeg(folder / "e_good.jpg", blue_scene(64, 48));
    // This file lies one level down, so it is listed only while "Include subfolders" is on; the
    // tick test expects six rows then and five without it.
    write_png(folder / "deeper" / "f_deep.png", blue_scene());
  }

  // Column 2 holds a row's status and its tooltip holds the reason; column 0 holds the name and
  // the check box.
  QTableWidgetItem* cell(int row) const { return table()->item(row, 2); }
  Qt::CheckState tick(int row) const { return table()->item(row, 0)->checkState(); }

  fs::path folder;
};

TEST_F(FileChecksTest, FilesThatWillFailAreMarkedAndUntickedAndMayBeTickedAgain) {
  load(folder);
  // Refused files are not dropped: all five rows are listed, and the bad ones are only marked.
  ASSERT_EQ(table()->rowCount(), 5);
  EXPECT_FALSE(table()->isColumnHidden(2));
  // Each entry pairs a refused row with the status text and tooltip reason its cell must show.
  const struct {
    int row;
    const char* status;
    const char* reason;
  } marked[] = {
      {1, "Empty", "The file is empty."},
      {2, "Unsupported", "This file is not a photo in a format this version reads (JPEG, PNG, TIFF, WebP or HEIF)."},
      {3, "Unsupported", "No video stream was found."},
  };
  for (const auto& m : marked) {
    SCOPED_TRACE(m.row);
    EXPECT_EQ(cell(m.row)->text(), QString::fromUtf8(m.status));
    EXPECT_EQ(cell(m.row)->toolTip(), QString::fromUtf8(m.reason));
    EXPECT_EQ(tick(m.row), Qt::Unchecked);
  }
  for (int row : {0, 4}) {
    EXPECT_EQ(cell(row)->text(), QString()) << row;
    EXPECT_EQ(tick(row), Qt::Checked) << row;
  }
  // Three of the five rows are marked, so only rows 0 and 4 stay ticked and the "All files" box is
  // partly checked.
  EXPECT_EQ(file_count()->text(), QStringLiteral("5 files · 3 cannot be converted"));
  EXPECT_EQ(select_all()->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(file_list()->checked_rows(), (std::vector<int>{0, 4}));

  // Selecting a marked row shows its reason under the table.
  table()->selectRow(1);
  wait_idle();
  EXPECT_FALSE(selection_detail()->isHidden());
  EXPECT_EQ(selection_detail()->text(), QStringLiteral("The file is empty."));

  // The user may tick it again.
  table()->item(1, 0)->setCheckState(Qt::Checked);
  EXPECT_EQ(tick(1), Qt::Checked);
}

TEST_F(FileChecksTest, IncludeSubfoldersKeepsEachStillListedFilesTick) {
  load(folder);
  table()->item(0, 0)->setCheckState(Qt::Unchecked);  // a good file the user leaves out
  table()->item(2, 0)->setCheckState(Qt::Checked);    // a refused one the user wants tried
  // The expected ticks are keyed by file name, not row, so the check holds whatever row each file
  // takes in either listing.
  const std::map<std::string, Qt::CheckState> expected = {{"a_good.png", Qt::Unchecked}, {"b_empty.jpg", Qt::Unchecked},
                                                          {"c_fake.jpg", Qt::Checked},   {"d_clip.mp4", Qt::Unchecked},
                                                          {"e_good.jpg", Qt::Checked},   {"f_deep.png", Qt::Checked}};
  // The lambda fails if the number of listed files differs from rows, then compares each row's
  // tick with the map.
  auto expect_ticks = [&](std::size_t rows) {
    ASSERT_EQ(file_list()->files().size(), rows);
    for (std::size_t row = 0; row < rows; ++row) {
      const std::string name = file_list()->files()[row].filename().string();
      EXPECT_EQ(tick(static_cast<int>(row)), expected.at(name)) << name;
      // A refused file the user ticked is still marked, and still ticked.
      if (name == "c_fake.jpg") {
        EXPECT_EQ(cell(static_cast<int>(row))->text(), QStringLiteral("Unsupported"));
      }
    }
  };
  // Turning subfolders on rescans the folder. The ticks the user changed must survive the rescan,
  // and the newly listed f_deep.png arrives ticked.
  recursive()->setChecked(true);
  wait_idle();
  expect_ticks(6);
  // Turning subfolders off drops f_deep.png again, and the other five rows keep the user's ticks.
  recursive()->setChecked(false);
  wait_idle();
  expect_ticks(5);
}

TEST_F(FileChecksTest, ClosingDuringASaveAsksAndKeepsSavingUnlessTold) {
  load(folder);
  window->show();
  // The job lambda captures a pointer to the fixture's semaphore, so the fake job blocks until the
  // test releases it.
  QSemaphore* g = &gate;
  // Only rows 0 and 4 are ticked, so the batch has two files, matching total = 2 in the progress
  // event.
  ASSERT_EQ(file_list()->begin_batch().size(), 2u);
  // The fake convert job reports the first file as done. It then waits on the gate, and after
  // release it checks the token and ends as cancelled.
  window->start(JobKind::Convert, [g](const CancelToken& cancel, const JobProgress& progress) -> JobResult {
    BatchEvent first;
    first.index = 0;
    first.total = 2;
    first.fraction = 1.0;
    first.status = FileStatus::Done;
    progress(first);
    g->acquire();
    check_cancel(cancel);
    return CancelledResult{};
  });
  // The progress event arrives through the event loop, so the test waits for row 0 to read "Saved"
  // before asking to close.
  TRY_TRUE(cell(0)->text() == QStringLiteral("Saved"));
  {
    // The helper answers the next question box with the button of this text and records the box's
    // text. Scoping it to the block ends that answering.
    MessageBoxAnswer keep(QStringLiteral("Keep saving"));
    // Choosing "Keep saving" refuses the close. The "1 of 2" in the question comes from the single
    // Done event.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(keep.texts,
              QStringList{QStringLiteral("A save is running (1 of 2 files done). Stop it and close the window?")});
  }
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(window->busy());
  // Keeping the save must leave the cancel token unset.
  EXPECT_FALSE(window->worker()->cancel.is_set());
  {
    MessageBoxAnswer stop(QStringLiteral("Stop and close"));
    // Even "Stop and close" returns false at once: the window sets the cancel token and hides only
    // after the job has ended.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(stop.texts.size(), 1);
  }
  EXPECT_TRUE(window->worker()->cancel.is_set());
  // Opening the gate lets the job see the cancel and end; only then does the window disappear.
  gate.release();
  TRY_TRUE(!window->isVisible());
  // No row of the ended batch still reads "Queued".
  EXPECT_EQ(cell(4)->text(), QStringLiteral("Not started"));
}

TEST_F(FileChecksTest, ASlowPreviewSaysItIsLoadingWithoutMovingTheSliders) {
  load(folder);
  window->show();
  // The slider's position is recorded first, to show that the placeholder text does not shift the
  // layout.
  const int slider_top = strength()->mapTo(window.get(), QPoint(0, 0)).y();
  // A preview taken and not yet answered, as while its job reads a large file.
  preview()->clear();
  preview()->request(folder / "e_good.jpg");
  ASSERT_TRUE(preview()->take_request().has_value());
  // Right after the request both the placeholder and the profile text are still empty. "Loading…"
  // only appears later, so the test waits for it.
  EXPECT_TRUE(before()->placeholder.isEmpty());
  EXPECT_TRUE(profile_text()->text().isEmpty());
  TRY_TRUE(before()->placeholder == QStringLiteral("Loading…"));
  EXPECT_EQ(after()->placeholder, QStringLiteral("Loading…"));
  // Pending layout work is processed before the slider's position is compared again.
  QApplication::processEvents();
  EXPECT_EQ(strength()->mapTo(window.get(), QPoint(0, 0)).y(), slider_top);
}

TEST_F(FileChecksTest, SaveLutWritesTheShownFilesCorrectionAndAsksBeforeReplacing) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  EXPECT_TRUE(part<QPushButton>("lut_button")->isEnabled());
  const fs::path out = dir / "grade.cube";
  // lut_saved carries an error text, and an empty string means the save succeeded.
  QSignalSpy saved(window.get(), &MainWindow::lut_saved);
  window->save_lut(out);
  TRY_TRUE(saved.count() == 1);
  EXPECT_EQ(saved.at(0).at(0).toString(), QString());
  // rfind with position 0 checks that the file starts with this title, which names the shown file
  // and the default strength of 100%.
  EXPECT_EQ(read_file(out).rfind("TITLE \"Fathomly: a_good.png, strength 100%", 0), 0u);
  EXPECT_EQ(status()->text(), QStringLiteral("LUT saved: grade.cube"));

  // The file is overwritten with user content, so that the next save has to ask before replacing
  // it.
  write_file(out, "mine");
  {
    MessageBoxAnswer no(QStringLiteral("&No"));
    window->save_lut(out);
    EXPECT_EQ(no.texts, QStringList{QStringLiteral("grade.cube already exists. Replace it?")});
  }
  // Answering No starts no LUT save, and the user's content stays as it was.
  EXPECT_FALSE(window->saving_lut());
  EXPECT_EQ(read_file(out), "mine");
  {
    MessageBoxAnswer yes(QStringLiteral("&Yes"));
    window->save_lut(out);
    // Answering Yes starts the save; a second lut_saved then arrives and the content is replaced.
    TRY_TRUE(saved.count() == 2);
  }
  EXPECT_NE(read_file(out), "mine");
}

}  // namespace
}  // namespace fathomly::testing
