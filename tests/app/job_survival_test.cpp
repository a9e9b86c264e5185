// The window under real jobs that fail, and under a close while a real job
// runs: every failure leaves a window that can go on, and a close cancels the
// job, waits for it and then closes, leaving no process and no partial file.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <atomic>
#include <map>
#include <set>

#include "engine/json.h"
#include "engine/output_folder.h"
#include "media/png_writer.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

class JobSurvivalTest : public WindowTest {
 protected:
  // Rows after a scan: 0 a_reef.png, 1 b_broken.jpg, 2 c_clip.mp4.
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "dive";
    fs::create_directories(folder);
    write_png(folder / "a_reef.png", blue_scene());
    write_file(folder / "b_broken.jpg", "this is no JPEG");
    // Long enough that an export is still encoding when the window is closed.
    make_clip(folder / "c_clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "8", "-c:v", "libx264",
                                      "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    for (const auto& entry : fs::directory_iterator(folder)) digests[entry.path()] = file_digest(entry.path());
  }

  void TearDown() override {
    WindowTest::TearDown();
    for (const auto& [path, digest] : digests) {
      ASSERT_TRUE(fs::is_regular_file(path)) << path << " was moved or removed";
      EXPECT_EQ(file_digest(path), digest) << path << " was modified";
    }
    EXPECT_TRUE(child_processes().empty()) << "a child process outlived the window";
  }

  void check_only(int row) {
    for (int r = 0; r < table()->rowCount(); ++r)
      table()->item(r, 0)->setCheckState(r == row ? Qt::Checked : Qt::Unchecked);
  }

  fs::path folder;
  std::map<fs::path, std::string> digests;
};

// Every entry below `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(entry.path(), root).generic_string());
  return names;
}

TEST_F(JobSurvivalTest, AFailedScanPreviewAndConversionEachLeaveAWindowThatCanGoOn) {
  MessageBoxWatcher boxes;

  // A scan of a folder that has gone.
  path()->setText(to_qstring(dir / "card removed"));
  window->scan();
  wait_idle();
  TRY_TRUE(boxes.texts.size() == 1);
  EXPECT_EQ(status()->text(), QStringLiteral("Could not complete this operation."));
  load(folder);
  ASSERT_EQ(file_list()->files().size(), 3u);
  ASSERT_TRUE(preview()->shown().has_value());

  // A preview of a file that is not what its name says.
  table()->selectRow(1);
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Preview unavailable."));
  table()->selectRow(0);
  wait_idle();
  EXPECT_TRUE(preview()->shown().has_value());
  EXPECT_FALSE(preview()->failed());

  // A conversion that cannot even make its output folder.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", folder / "Corrected");
  check_only(0);
  window->convert();
  wait_idle();
  TRY_TRUE(boxes.texts.size() == 2);
  EXPECT_EQ(boxes.texts.at(1), QStringLiteral("The Corrected folder must not be a link to another location."));
  EXPECT_EQ(status()->text(), QStringLiteral("Could not complete this operation."));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(browse_button()->isEnabled());
  EXPECT_TRUE(convert_button()->isEnabled());
  EXPECT_TRUE(table()->isEnabled());

  fs::remove(folder / "Corrected");
  window->convert();
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 1 saved · 0 failed"));
  EXPECT_EQ(boxes.texts.size(), 2);
  ASSERT_TRUE(batch()->output().has_value());
  const Json report = Json::parse(read_file(*batch()->output() / "report.json"));
  ASSERT_EQ(report.at("files").as_array().size(), 1u);
  const Json& entry = report.at("files").as_array().at(0);
  EXPECT_EQ(entry.at("status").as_string(), "done");
  EXPECT_TRUE(fs::is_regular_file(entry.at("output").as_string()));
}

TEST_F(JobSurvivalTest, ClosingDuringAScanLetsItEndAndStartsNoPreview) {
  window->show();
  QSignalSpy started(window.get(), &MainWindow::job_started);
  path()->setText(to_qstring(folder));
  window->scan();
  ASSERT_NE(window->worker(), nullptr);
  EXPECT_FALSE(window->close());
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(window->worker(), nullptr);
  EXPECT_EQ(started.count(), 1);
}

TEST_F(JobSurvivalTest, ClosingDuringAVideoPreviewLetsItEndAndRemovesTheHourglass) {
  load(folder);
  window->show();
  QSignalSpy started(window.get(), &MainWindow::job_started);
  table()->selectRow(2);
  ASSERT_EQ(started.count(), 1);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window->close());
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(window->worker(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(started.count(), 1);
}

TEST_F(JobSurvivalTest, ClosingWhileAVideoIsEncodingStopsFfmpegAndKeepsOnlyTheReport) {
  load(folder);
  window->show();
  // A close during a save asks first; the user stops it.
  MessageBoxAnswer answer(QStringLiteral("Stop and close"));
  check_only(2);
  std::atomic<bool> asked{false};
  MainWindow* w = window.get();
  QObject::connect(w, &MainWindow::job_started, [&] {
    // Runs on the job's thread: the close is asked for once ffmpeg reports
    // its first encoded frames.
    QObject::connect(
        w->worker(), &Worker::progress, w->worker(),
        [&asked, w](const JobProgressValue& value) {
          const auto* event = std::get_if<BatchEvent>(&value);
          if (event && event->message == "Converting video" && !asked.exchange(true))
            QMetaObject::invokeMethod(
                w, [w] { w->close(); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
  });
  window->convert();
  TRY_TRUE(!window->isVisible());
  EXPECT_TRUE(asked);
  EXPECT_EQ(window->worker(), nullptr);
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelled · 0 saved · 0 failed"));
  // Nothing was saved, and the footer does not claim otherwise.
  EXPECT_EQ(progress_detail()->text(),
            QStringLiteral("No file was saved; the conversion report is in the output folder."));
  EXPECT_EQ(answer.texts,
            QStringList{QStringLiteral("A save is running (0 of 1 files done). Stop it and close the window?")});
  EXPECT_TRUE(child_processes().empty());

  ASSERT_TRUE(batch()->output().has_value());
  EXPECT_EQ(tree(*batch()->output()), (std::set<std::string>{OUTPUT_MARKER, "report.json"}));
  const Json report = Json::parse(read_file(*batch()->output() / "report.json"));
  EXPECT_EQ(report.at("status").as_string(), "cancelled");
  ASSERT_EQ(report.at("files").as_array().size(), 1u);
  EXPECT_EQ(report.at("files").as_array().at(0).at("status").as_string(), "cancelled");
}

}  // namespace
}  // namespace fathomly::testing
