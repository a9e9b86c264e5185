// The batch display on the real window: real conversions of generated photos
// by the window's engine, and the display rules fed with chosen events.
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTextBrowser>
#include <filesystem>

#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

const QColor QUEUED(0x21, 0x44, 0x46);
const QColor SAVED(0x14, 0x7b, 0x70);
const QColor FAILED(0xa3, 0x4e, 0x2b);

class BatchDisplayTest : public WindowTest {
 protected:
  // a and c convert; b is not a JPEG and fails.
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "dive";
    fs::create_directories(folder);
    write_png(folder / "a.png", blue_scene());
    write_file(folder / "b.jpg", "this is no JPEG");
    write_jpeg(folder / "c.jpg", sample_photo_pixels());
    load(folder);
    ASSERT_EQ(window->files.size(), 3u);
  }

  QTableWidgetItem* cell(int row) const { return window->table->item(row, 2); }
  QColor color(int row) const { return cell(row)->foreground().color(); }

  void send(const BatchEvent& event) { window->progress(QVariant::fromValue(event)); }

  fs::path folder;
};

TEST_F(BatchDisplayTest, ABatchWithOneFailureEndsFinishedWithTheOverallBarFull) {
  struct Seen {
    int index;
    FileStatus status;
    QString line;
    QString cell;
  };
  std::vector<Seen> seen;
  QObject::connect(window.get(), &MainWindow::job_started, [&] {
    // Connected after the window's own slot, so this sees what it showed.
    QObject::connect(window->worker, &Worker::progress, window.get(), [&](const QVariant& value) {
      const auto event = value.value<BatchEvent>();
      const int row = window->batch_rows.at(static_cast<std::size_t>(event.index));
      seen.push_back({event.index, event.status, window->status->text(), cell(row)->text()});
    });
  });

  window->convert();
  ASSERT_NE(window->worker, nullptr);
  EXPECT_FALSE(window->table->isColumnHidden(2));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(cell(row)->text(), QStringLiteral("Queued"));
    EXPECT_EQ(color(row), QUEUED);
  }
  EXPECT_EQ(window->status->text(), QStringLiteral("Starting conversion…"));
  EXPECT_FALSE(window->overall->isHidden());
  EXPECT_FALSE(window->cancel_button->isHidden());
  EXPECT_TRUE(window->convert_button->isHidden());
  wait_idle();

  EXPECT_EQ(window->status->text(), QStringLiteral("Finished · 2 saved · 1 failed"));
  EXPECT_EQ(window->overall->value(), 1000);
  EXPECT_EQ(window->progress_detail->text(),
            QStringLiteral("Completed files and a conversion report are in the output folder."));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(color(0), SAVED);
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);
  EXPECT_FALSE(cell(1)->toolTip().isEmpty());
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Saved"));
  // The green sample photo carries a warning.
  EXPECT_EQ(cell(2)->toolTip(), QStringLiteral("Saved — review suggested"));
  ASSERT_TRUE(window->output.has_value());
  EXPECT_TRUE(fs::exists(*window->output / "report.json"));
  EXPECT_TRUE(fs::exists(*window->output / "a.png.corrected.png"));
  EXPECT_FALSE(window->open_button->isHidden());
  EXPECT_TRUE(window->open_button->isEnabled());
  EXPECT_TRUE(window->overall->isHidden());

  // Every file's first event shows 0% and "Working"; its last 100% and the outcome.
  for (int index = 0; index < 3; ++index) {
    std::vector<Seen> mine;
    for (const Seen& s : seen)
      if (s.index == index) mine.push_back(s);
    ASSERT_GE(mine.size(), 2u);
    EXPECT_TRUE(mine.front().line.endsWith(QStringLiteral(" · 0%"))) << mine.front().line.toStdString();
    EXPECT_TRUE(mine.front().line.startsWith(QStringLiteral("File %1 of 3 · ").arg(index + 1)));
    EXPECT_EQ(mine.front().cell, QStringLiteral("Working"));
    EXPECT_TRUE(mine.back().line.endsWith(QStringLiteral(" · 100%")));
    EXPECT_EQ(mine.back().cell, index == 1 ? QStringLiteral("Failed") : QStringLiteral("Saved"));
  }

  // The failure shows under the list when its row is selected, and only then.
  window->table->selectRow(1);
  EXPECT_EQ(window->selection_detail->text(), cell(1)->toolTip());
  EXPECT_FALSE(window->selection_detail->isHidden());
  wait_idle();
  window->table->selectRow(0);
  EXPECT_TRUE(window->selection_detail->isHidden());
  wait_idle();
}

TEST_F(BatchDisplayTest, CancellingDuringTheSecondFileKeepsTheFirstAndLeavesTheThirdQueued) {
  for (int row = 0; row < 3; ++row) window->table->item(row, 0)->setCheckState(Qt::Checked);
  QObject::connect(window.get(), &MainWindow::job_started, [&] {
    Worker* worker = window->worker;
    // Runs on the job's thread at the moment the second file begins.
    QObject::connect(
        worker, &Worker::progress, worker,
        [worker](const QVariant& value) {
          if (value.value<BatchEvent>().index == 1) worker->cancel.set();
        },
        Qt::DirectConnection);
  });
  window->convert();
  wait_idle();
  EXPECT_EQ(window->status->text(), QStringLiteral("Cancelled · 1 saved · 0 failed"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Cancelled"));
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Queued"));
  EXPECT_EQ(color(2), QUEUED);
  EXPECT_EQ(window->overall->value(), 333);  // where the last event, (index 1, fraction 0), left it
  EXPECT_FALSE(window->open_button->isHidden());
}

TEST_F(BatchDisplayTest, ASecondBatchOverFewerRowsResetsOnlyItsOwnRows) {
  window->convert();
  wait_idle();
  const QString failure = cell(1)->toolTip();
  const fs::path first_output = *window->output;
  window->table->item(0, 0)->setCheckState(Qt::Unchecked);
  window->table->item(1, 0)->setCheckState(Qt::Unchecked);

  window->convert();
  EXPECT_EQ(window->batch_rows, std::vector<int>{2});
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Queued"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  wait_idle();
  EXPECT_EQ(window->status->text(), QStringLiteral("Finished · 1 saved · 0 failed"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(color(0), SAVED);
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);
  EXPECT_EQ(cell(1)->toolTip(), failure);
  EXPECT_EQ(cell(2)->text(), QStringLiteral("Saved"));
  EXPECT_NE(*window->output, first_output);
}

TEST_F(BatchDisplayTest, TheStatusColumnStaysInViewBesideTheFileNames) {
  window->show();
  TRY_TRUE(window->table->isVisible());
  window->convert();
  wait_idle();
  QHeaderView* header = window->table->horizontalHeader();
  const auto columns_width = [&] { return header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2); };
  EXPECT_LE(columns_width(), window->table->viewport()->width());
  EXPECT_GE(header->sectionSize(0), header->minimumSectionSize());
  EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);

  // With room again (one column below 1000 pixels), the names get their width back.
  window->resize(800, 600);
  TRY_TRUE(header->sectionSize(0) == 200);
  EXPECT_LE(columns_width(), window->table->viewport()->width());
}

TEST_F(BatchDisplayTest, NothingHappensWithoutCheckedRowsOrWhileAPreviewRuns) {
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  for (int row = 0; row < 3; ++row) window->table->item(row, 0)->setCheckState(Qt::Unchecked);
  window->convert();
  EXPECT_EQ(starts.count(), 0);
  EXPECT_TRUE(window->table->isColumnHidden(2));

  window->table->item(0, 0)->setCheckState(Qt::Checked);
  window->table->selectRow(2);  // a preview runs
  ASSERT_NE(window->worker, nullptr);
  window->convert();
  EXPECT_EQ(starts.count(), 1);
  EXPECT_EQ(*window->mode, QStringLiteral("preview"));
  wait_idle();
}

TEST_F(BatchDisplayTest, ProgressBarsAndTheStatusLineRoundHalvesToEven) {
  window->batch_rows = {0, 1, 2};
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
    send({c.index, c.fraction, c.total, "Correcting photo", FileStatus::Working, dir / "out"});
    EXPECT_EQ(window->file_progress->value(), c.file_bar) << c.fraction;
    EXPECT_EQ(window->overall->value(), c.overall_bar) << c.fraction;
    EXPECT_EQ(window->status->text(), QString::fromUtf8(c.line));
  }
  EXPECT_EQ(window->output, dir / "out");
  EXPECT_TRUE(window->open_button->isEnabled());
}

TEST_F(BatchDisplayTest, TheDetailLineShowsTheFirstLineCutAndTheTooltipKeepsEverything) {
  window->batch_rows = {0, 1, 2};
  const std::string out = (dir / "out").string();

  const std::string long_line(200, 'e');
  send({1, 1.0, 3, long_line + "\nmore", FileStatus::Error, out});
  EXPECT_EQ(window->progress_detail->text(), QStringLiteral("b.jpg · ") + QString(130, QLatin1Char('e')));
  EXPECT_FALSE(window->progress_detail->isHidden());
  EXPECT_EQ(cell(1)->toolTip(), QString::fromStdString(long_line + "\nmore"));
  EXPECT_EQ(cell(1)->text(), QStringLiteral("Failed"));
  EXPECT_EQ(color(1), FAILED);

  send({2, 1.0, 3, "Video conversion failed:\n[libx264] broken\nmore", FileStatus::Error, out});
  EXPECT_EQ(window->progress_detail->text(), QStringLiteral("c.jpg · Video conversion failed:"));
  EXPECT_EQ(cell(2)->toolTip(), QStringLiteral("Video conversion failed:\n[libx264] broken\nmore"));

  send({0, 1.0, 3, "Saved — review suggested", FileStatus::Done, out});
  EXPECT_EQ(window->progress_detail->text(), QStringLiteral("a.png · Saved — review suggested"));
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Saved"));
  EXPECT_EQ(cell(0)->toolTip(), QStringLiteral("Saved — review suggested"));
  EXPECT_EQ(color(0), SAVED);

  // "Working" and "Cancelled" leave the colour as it was.
  send({0, 0.0, 3, "", FileStatus::Working, out});
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Working"));
  EXPECT_EQ(color(0), SAVED);
  EXPECT_EQ(window->progress_detail->text(), QStringLiteral("a.png · "));
  send({0, 0.0, 3, "Cancelled", FileStatus::Cancelled, out});
  EXPECT_EQ(cell(0)->text(), QStringLiteral("Cancelled"));
  EXPECT_EQ(color(0), SAVED);
}

TEST_F(BatchDisplayTest, ViewSavedFilesAsksTheDesktopToOpenTheOutputFolder) {
  QTextBrowser receiver;  // stands in for the desktop's file manager
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "setSource");
  window->open_output();  // no output yet: nothing happens
  EXPECT_TRUE(receiver.source().isEmpty());
  window->output = dir / "out";
  window->open_output();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(receiver.source(), QUrl::fromLocalFile(to_qstring(dir / "out")));
}

}  // namespace
}  // namespace fathomly::testing
