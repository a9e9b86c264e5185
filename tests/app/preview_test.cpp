// The preview and its adjustments on the real window, with real photos, a
// RAW photo and a clip assessed by the window's own engine.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <filesystem>

#include "color/curve.h"
#include "color/lattice.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

class PreviewTest : public WindowTest {
 protected:
  // a: blue scene (no green cast, some red to recover); b: the green sample
  // photo; c: not a JPEG at all; d: another blue scene.
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "reef";
    fs::create_directories(folder);
    write_png(folder / "a_blue.png", blue_scene());
    write_png(folder / "b_green.png", sample_photo_pixels());
    write_file(folder / "c_broken.jpg", "this is no JPEG");
    write_jpeg(folder / "d_blue.jpg", blue_scene(64, 48));
  }

  void select(int row) { table()->selectRow(row); }

  // The "Corrected" panel's pixels.
  Image8 corrected_panel() const {
    const QImage image = after()->original->toImage().convertToFormat(QImage::Format_RGB888);
    Image8 out(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) std::copy_n(image.constScanLine(y), out.row_size(), out.row(y));
    return out;
  }

  fs::path folder;
};

TEST_F(PreviewTest, TheFirstFileIsShownWithItsAssessment) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  EXPECT_EQ(preview()->shown()->path, file_list()->files().at(0).string());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("a_blue.png"));
  const Analysis& analysis = *preview()->shown()->analysis;
  EXPECT_EQ(before()->original->size(), QSize(analysis.preview.width, analysis.preview.height));
  EXPECT_EQ(corrected_panel(), preview()->shown()->after);
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence")));
  EXPECT_TRUE(status()->text().isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(strength()->isEnabled());

  select(1);
  wait_idle();
  // The sample photo: green cast, limited confidence, one warning.
  EXPECT_EQ(profile_text()->text(), QStringLiteral("Green cast · limited confidence"));
  EXPECT_FALSE(warning()->isHidden());
  EXPECT_EQ(warning()->text(), QStringLiteral("Few distinct colors detected; check the preview before exporting."));
}

TEST_F(PreviewTest, RawPhotosAndVideosCarryTheirNote) {
  const fs::path media = dir / "mixed";
  fs::create_directories(media);
  create_sample_dng(media / "a.dng");
  make_clip(media / "b.mp4", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "1", "-pix_fmt", "yuv420p"});
  load(media);
  ASSERT_TRUE(preview()->shown().has_value()) << warning()->text().toStdString();
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence · RAW saves as 16-bit TIFF")))
      << profile_text()->text().toStdString();
  select(1);
  wait_idle();
  ASSERT_TRUE(preview()->shown().has_value()) << warning()->text().toStdString();
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence · Sampled video frame")))
      << profile_text()->text().toStdString();
}

TEST_F(PreviewTest, DraggingStrengthWithoutALatticeUpdatesTheImageWithoutAJob) {
  window->show();
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  const Analysis& analysis = *preview()->shown()->analysis;
  ASSERT_EQ(analysis.profile.green_cast, 0.0);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  Image8 previous = preview()->shown()->after;
  for (int value : {120, 80, 40, 0}) {
    strength()->setValue(value);
    EXPECT_EQ(window->worker(), nullptr);
    EXPECT_EQ(strength_label()->text(), QStringLiteral("%1%").arg(value));
    EXPECT_NE(preview()->shown()->after, previous) << value;
    EXPECT_EQ(preview()->shown()->after,
              apply_correction(analysis.preview, analysis.profile, Adjustments{value / 100.0}));
    EXPECT_EQ(corrected_panel(), preview()->shown()->after);
    previous = preview()->shown()->after;
  }
  EXPECT_EQ(starts.count(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // At 0 only the contrast curve (here: none) is left.
  EXPECT_EQ(preview()->shown()->after, analysis.preview);
}

TEST_F(PreviewTest, WithRecoveryAStrengthChangeOnAFileWithCapacityNeedsAJob) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  ASSERT_GT(preview()->shown()->analysis->profile.recovery_capacity, 0.0);
  const QString line = profile_text()->text();
  progress_detail()->setText(QStringLiteral("Completed files and a conversion report are in the output folder."));
  batch()->set_output(dir / "out");
  window->update_controls();

  QSignalSpy starts(window.get(), &MainWindow::job_started);
  recovery()->setValue(70);
  EXPECT_EQ(recovery_label()->text(), QStringLiteral("70%"));
  ASSERT_EQ(starts.count(), 1);
  // Refreshing the file shown keeps its texts, the detail line and the output link.
  EXPECT_TRUE(preview()->refreshing());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("a_blue.png"));
  EXPECT_EQ(profile_text()->text(), line);
  EXPECT_FALSE(progress_detail()->isHidden());
  EXPECT_FALSE(open_button()->isHidden());
  EXPECT_FALSE(strength()->isEnabled());
  wait_idle();
  EXPECT_EQ(profile_text()->text(), line);
  EXPECT_FALSE(progress_detail()->text().isEmpty());

  strength()->setValue(80);
  EXPECT_EQ(starts.count(), 2);
  wait_idle();
  const Analysis& analysis = *preview()->shown()->analysis;
  EXPECT_EQ(preview()->shown()->after, apply_correction(analysis.preview, analysis.profile, Adjustments{0.8, 0.7}));

  strength()->setValue(0);  // strength 0 needs no lattice
  EXPECT_EQ(starts.count(), 2);
  EXPECT_EQ(window->worker(), nullptr);
}

TEST_F(PreviewTest, SliderLabelsShowSignsPercentagesAndOff) {
  load(folder);
  const struct {
    QSlider* slider;
    QLabel* label;
    int value;
    const char* text;
  } cases[] = {
      {contrast(), contrast_label(), 35, "+35"},   {contrast(), contrast_label(), -20, "-20"},
      {contrast(), contrast_label(), 0, "0"},      {recovery(), recovery_label(), 40, "40%"},
      {recovery(), recovery_label(), 0, "Off"},    {strength(), strength_label(), 0, "0%"},
      {strength(), strength_label(), 150, "150%"},
  };
  for (const auto& c : cases) {
    c.slider->setValue(c.value);
    EXPECT_EQ(c.label->text(), QString::fromUtf8(c.text));
    wait_idle();
  }
}

TEST_F(PreviewTest, ContrastAlwaysGoesThroughAJob) {
  load(folder);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  contrast()->setValue(35);
  EXPECT_EQ(starts.count(), 1);
  wait_idle();
  const Analysis& analysis = *preview()->shown()->analysis;
  EXPECT_EQ(preview()->shown()->after,
            apply_correction(analysis.preview, analysis.profile, Adjustments{1.0, 0.0, 0.35}));
}

TEST_F(PreviewTest, SelectingSeveralRowsDuringOnePreviewLeavesOnlyTheLast) {
  load(folder);
  QStringList previewed;
  QObject::connect(window.get(), &MainWindow::job_started,
                   [&] { previewed << to_qstring(preview()->previewing()->filename()); });
  select(1);  // starts a preview of b
  select(2);  // b's job is told to stop; c waits
  select(3);  // d replaces c
  EXPECT_EQ(preview()->pending(), file_list()->files().at(3));
  wait_idle();
  EXPECT_EQ(previewed, QStringList({"b_green.png", "d_blue.jpg"}));
  ASSERT_TRUE(preview()->shown().has_value());
  EXPECT_EQ(preview()->shown()->path, file_list()->files().at(3).string());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, AFileThatCannotBeReadShowsTheFailureQuietly) {
  MessageBoxWatcher boxes;
  load(folder);
  select(2);
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Preview unavailable."));
  EXPECT_EQ(profile_text()->text(), QStringLiteral("Could not preview this file. Select another file to continue."));
  EXPECT_FALSE(warning()->isHidden());
  EXPECT_FALSE(warning()->text().isEmpty());
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_FALSE(progress_detail()->isHidden());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_TRUE(preview()->failed());
  EXPECT_TRUE(boxes.texts.isEmpty());

  select(0);
  wait_idle();
  EXPECT_TRUE(status()->text().isEmpty());
  EXPECT_TRUE(warning()->isHidden());
  EXPECT_TRUE(progress_detail()->isHidden());
  EXPECT_FALSE(preview()->failed());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("a_blue.png"));
}

TEST_F(PreviewTest, AFailureThatHasBeenOvertakenChangesNothing) {
  load(folder);
  select(2);  // will fail
  select(3);  // overtakes it
  wait_idle();
  EXPECT_TRUE(status()->text().isEmpty());
  EXPECT_FALSE(preview()->failed());
  EXPECT_TRUE(warning()->isHidden());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, ANewSelectionClearsThePreviewAtOnce) {
  load(folder);
  select(3);
  EXPECT_FALSE(preview()->shown().has_value());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
  EXPECT_TRUE(profile_text()->text().isEmpty());
  EXPECT_TRUE(before()->placeholder.isEmpty());
  EXPECT_FALSE(before()->original.has_value());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(convert_button()->isEnabled());
  EXPECT_TRUE(table()->isEnabled());
  wait_idle();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace fathomly::testing
