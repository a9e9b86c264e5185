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

  void select(int row) { window->table->selectRow(row); }

  // The "Corrected" panel's pixels.
  Image8 corrected_panel() const {
    const QImage image = window->after->original->toImage().convertToFormat(QImage::Format_RGB888);
    Image8 out(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) std::copy_n(image.constScanLine(y), out.row_size(), out.row(y));
    return out;
  }

  fs::path folder;
};

TEST_F(PreviewTest, TheFirstFileIsShownWithItsAssessment) {
  load(folder);
  ASSERT_TRUE(window->preview_data.has_value());
  EXPECT_EQ(window->preview_data->path, window->files.at(0).string());
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("a_blue.png"));
  const Analysis& analysis = *window->preview_data->analysis;
  EXPECT_EQ(window->before->original->size(), QSize(analysis.preview.width, analysis.preview.height));
  EXPECT_EQ(corrected_panel(), window->preview_data->after);
  EXPECT_TRUE(window->profile_text->text().endsWith(QStringLiteral(" confidence")));
  EXPECT_TRUE(window->status->text().isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(window->strength->isEnabled());

  select(1);
  wait_idle();
  // The sample photo: green cast, limited confidence, one warning.
  EXPECT_EQ(window->profile_text->text(), QStringLiteral("Green cast · limited confidence"));
  EXPECT_FALSE(window->warning->isHidden());
  EXPECT_EQ(window->warning->text(),
            QStringLiteral("Few distinct colors detected; check the preview before exporting."));
}

TEST_F(PreviewTest, RawPhotosAndVideosCarryTheirNote) {
  const fs::path media = dir / "mixed";
  fs::create_directories(media);
  create_sample_dng(media / "a.dng");
  make_clip(media / "b.mp4", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "1", "-pix_fmt", "yuv420p"});
  load(media);
  ASSERT_TRUE(window->preview_data.has_value()) << window->warning->text().toStdString();
  EXPECT_TRUE(window->profile_text->text().endsWith(QStringLiteral(" confidence · RAW saves as 16-bit TIFF")))
      << window->profile_text->text().toStdString();
  select(1);
  wait_idle();
  ASSERT_TRUE(window->preview_data.has_value()) << window->warning->text().toStdString();
  EXPECT_TRUE(window->profile_text->text().endsWith(QStringLiteral(" confidence · Sampled video frame")))
      << window->profile_text->text().toStdString();
}

TEST_F(PreviewTest, DraggingStrengthWithoutALatticeUpdatesTheImageWithoutAJob) {
  window->show();
  load(folder);
  ASSERT_TRUE(window->preview_data.has_value());
  const Analysis& analysis = *window->preview_data->analysis;
  ASSERT_EQ(analysis.profile.green_cast, 0.0);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  Image8 previous = window->preview_data->after;
  for (int value : {120, 80, 40, 0}) {
    window->strength->setValue(value);
    EXPECT_EQ(window->worker, nullptr);
    EXPECT_EQ(window->strength_label->text(), QStringLiteral("%1%").arg(value));
    EXPECT_NE(window->preview_data->after, previous) << value;
    EXPECT_EQ(window->preview_data->after,
              apply_correction(analysis.preview, analysis.profile, Adjustments{value / 100.0}));
    EXPECT_EQ(corrected_panel(), window->preview_data->after);
    previous = window->preview_data->after;
  }
  EXPECT_EQ(starts.count(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // At 0 only the contrast curve (here: none) is left.
  EXPECT_EQ(window->preview_data->after, analysis.preview);
}

TEST_F(PreviewTest, WithRecoveryAStrengthChangeOnAFileWithCapacityNeedsAJob) {
  load(folder);
  ASSERT_TRUE(window->preview_data.has_value());
  ASSERT_GT(window->preview_data->analysis->profile.recovery_capacity, 0.0);
  const QString line = window->profile_text->text();
  window->progress_detail->setText(QStringLiteral("Completed files and a conversion report are in the output folder."));
  window->output = dir / "out";
  window->update_controls();

  QSignalSpy starts(window.get(), &MainWindow::job_started);
  window->recovery->setValue(70);
  EXPECT_EQ(window->recovery_label->text(), QStringLiteral("70%"));
  ASSERT_EQ(starts.count(), 1);
  // Refreshing the file shown keeps its texts, the detail line and the output link.
  EXPECT_TRUE(window->_refreshing_preview);
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("a_blue.png"));
  EXPECT_EQ(window->profile_text->text(), line);
  EXPECT_FALSE(window->progress_detail->isHidden());
  EXPECT_FALSE(window->open_button->isHidden());
  EXPECT_FALSE(window->strength->isEnabled());
  wait_idle();
  EXPECT_EQ(window->profile_text->text(), line);
  EXPECT_FALSE(window->progress_detail->text().isEmpty());

  window->strength->setValue(80);
  EXPECT_EQ(starts.count(), 2);
  wait_idle();
  const Analysis& analysis = *window->preview_data->analysis;
  EXPECT_EQ(window->preview_data->after, apply_correction(analysis.preview, analysis.profile, Adjustments{0.8, 0.7}));

  window->strength->setValue(0);  // strength 0 needs no lattice
  EXPECT_EQ(starts.count(), 2);
  EXPECT_EQ(window->worker, nullptr);
}

TEST_F(PreviewTest, SliderLabelsShowSignsPercentagesAndOff) {
  load(folder);
  const struct {
    QSlider* slider;
    QLabel* label;
    int value;
    const char* text;
  } cases[] = {
      {window->contrast, window->contrast_label, 35, "+35"},   {window->contrast, window->contrast_label, -20, "-20"},
      {window->contrast, window->contrast_label, 0, "0"},      {window->recovery, window->recovery_label, 40, "40%"},
      {window->recovery, window->recovery_label, 0, "Off"},    {window->strength, window->strength_label, 0, "0%"},
      {window->strength, window->strength_label, 150, "150%"},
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
  window->contrast->setValue(35);
  EXPECT_EQ(starts.count(), 1);
  wait_idle();
  const Analysis& analysis = *window->preview_data->analysis;
  EXPECT_EQ(window->preview_data->after,
            apply_correction(analysis.preview, analysis.profile, Adjustments{1.0, 0.0, 0.35}));
}

TEST_F(PreviewTest, SelectingSeveralRowsDuringOnePreviewLeavesOnlyTheLast) {
  load(folder);
  QStringList previewed;
  QObject::connect(window.get(), &MainWindow::job_started,
                   [&] { previewed << to_qstring(window->preview_path->filename()); });
  select(1);  // starts a preview of b
  select(2);  // b's job is told to stop; c waits
  select(3);  // d replaces c
  EXPECT_EQ(window->pending_preview, window->files.at(3));
  wait_idle();
  EXPECT_EQ(previewed, QStringList({"b_green.png", "d_blue.jpg"}));
  ASSERT_TRUE(window->preview_data.has_value());
  EXPECT_EQ(window->preview_data->path, window->files.at(3).string());
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, AFileThatCannotBeReadShowsTheFailureQuietly) {
  MessageBoxWatcher boxes;
  load(folder);
  select(2);
  wait_idle();
  EXPECT_EQ(window->status->text(), QStringLiteral("Preview unavailable."));
  EXPECT_EQ(window->profile_text->text(),
            QStringLiteral("Could not preview this file. Select another file to continue."));
  EXPECT_FALSE(window->warning->isHidden());
  EXPECT_FALSE(window->warning->text().isEmpty());
  EXPECT_EQ(window->progress_detail->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_FALSE(window->progress_detail->isHidden());
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_TRUE(window->_preview_failed);
  EXPECT_TRUE(boxes.texts.isEmpty());

  select(0);
  wait_idle();
  EXPECT_TRUE(window->status->text().isEmpty());
  EXPECT_TRUE(window->warning->isHidden());
  EXPECT_TRUE(window->progress_detail->isHidden());
  EXPECT_FALSE(window->_preview_failed);
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("a_blue.png"));
}

TEST_F(PreviewTest, AFailureThatHasBeenOvertakenChangesNothing) {
  load(folder);
  select(2);  // will fail
  select(3);  // overtakes it
  wait_idle();
  EXPECT_TRUE(window->status->text().isEmpty());
  EXPECT_FALSE(window->_preview_failed);
  EXPECT_TRUE(window->warning->isHidden());
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, ANewSelectionClearsThePreviewAtOnce) {
  load(folder);
  select(3);
  EXPECT_FALSE(window->preview_data.has_value());
  EXPECT_EQ(window->preview_title->text(), QStringLiteral("d_blue.jpg"));
  EXPECT_TRUE(window->profile_text->text().isEmpty());
  EXPECT_TRUE(window->before->placeholder.isEmpty());
  EXPECT_FALSE(window->before->original.has_value());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window->convert_button->isEnabled());
  EXPECT_TRUE(window->table->isEnabled());
  wait_idle();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace fathomly::testing
