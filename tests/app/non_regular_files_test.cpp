// The window on a folder of files that are not what their names promise: a
// FIFO, a 3 GB sparse JPEG, a JPEG damaged in its scan data and a PNG whose
// profile does not fit. Previews and the conversion finish; cancel works.
#include "tests/media/non_regular_files.h"

#include <QTableWidget>
#include <filesystem>

#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;
using namespace fixtures::special;

class SpecialFilesWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "dive";
    fs::create_directories(folder);
    make_fifo(folder / "a-fifo.jpg");
    make_sparse(folder / "b-sparse.jpg", {}, std::uint64_t{3} << 30);
    fixtures::write_bytes(folder / "c-damaged.jpg", jpeg_damaged_in_the_middle());
    fixtures::write_bytes(folder / "d-gray-profile.png", png_with_gray_profile());
    fixtures::write_bytes(folder / "e-good.png", fixtures::png_rgb(blue_scene()));
    // The FIFO is the first row, so its preview starts with the scan; before,
    // that preview never ended.
    load(folder);
    ASSERT_EQ(file_list()->files().size(), 5u);
    for (int row = 0; row < 5; ++row) table()->item(row, 0)->setCheckState(Qt::Checked);
  }

  QString cell(int row) const { return table()->item(row, 2)->text(); }

  fs::path folder;
};

TEST_F(SpecialFilesWindowTest, EveryPreviewFinishesWithItsOwnOutcome) {
  MessageBoxWatcher boxes;
  const bool fails[] = {true, true, false, true, false};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    table()->selectRow(row);
    wait_idle();
    EXPECT_EQ(preview()->failed(), fails[row]);
  }
  table()->selectRow(0);
  wait_idle();
  EXPECT_TRUE(preview()->failed());
  EXPECT_EQ(warning()->text(), QStringLiteral("a-fifo.jpg is not a regular file."));
  EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(SpecialFilesWindowTest, SaveFilesConvertsWhatCanBeConvertedAndFailsTheRest) {
  window->convert();
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 2 saved · 3 failed"));
  const QString expected[] = {"Failed", "Failed", "Saved", "Failed", "Saved"};
  for (int row = 0; row < 5; ++row) EXPECT_EQ(cell(row), expected[row]) << row;
  ASSERT_TRUE(batch()->output().has_value());
  EXPECT_TRUE(fs::is_regular_file(*batch()->output() / "c-damaged.jpg.corrected.jpg"));
}

TEST_F(SpecialFilesWindowTest, CancelAfterTheFifoStopsTheBatch) {
  QObject::connect(window.get(), &MainWindow::job_started, [&] {
    Worker* worker = window->worker();
    // Runs on the job's thread as the second file begins, after the FIFO's outcome.
    QObject::connect(
        worker, &Worker::progress, worker,
        [worker](const JobProgressValue& value) {
          if (const auto* event = std::get_if<BatchEvent>(&value); event && event->index == 1) worker->cancel.set();
        },
        Qt::DirectConnection);
  });
  window->convert();
  wait_idle();
  EXPECT_EQ(cell(0), QStringLiteral("Failed"));
  EXPECT_EQ(cell(1), QStringLiteral("Cancelled"));
  EXPECT_EQ(cell(2), QStringLiteral("Not started"));
  EXPECT_TRUE(status()->text().startsWith(QStringLiteral("Cancelled"))) << status()->text().toStdString();
}

}  // namespace
}  // namespace fathomly::testing
