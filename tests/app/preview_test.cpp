// The preview and its adjustments on the real window, with real photos, a
// RAW photo and a clip assessed by the window's own engine.
#include <QtTest/qtestspontaneevent.h>

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>

#include "color/curve.h"
#include "color/lattice.h"
#include "engine/json.h"
#include "engine/words.h"
#include "media/jpeg_writer.h"
#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// The fixture's four files are named a to d, so rows 0 to 3 hold them in that order, as select(1)
// and select(3) rely on below.
class PreviewTest : public WindowTest {
 protected:
  // a: blue scene (no green cast, some red to recover); b: the green sample
  // photo; c: not a JPEG at all; d: another blue scene.
  void SetUp() override {
    // The base SetUp runs first, since the folder is made under its `dir`.
    WindowTest::SetUp();
    folder = dir / "reef";
    fs::create_directories(folder);
    write_png(folder / "a_blue.png", blue_scene());
    write_png(folder / "b_green.png", sample_photo_pixels());
    // The ".jpg" name gets the file listed, but its content is text, so reading it fails.
    write_file(folder / "c_broken.jpg", "this is no JPEG");
    write_jpeg(folder / "d_blue.jpg", blue_scene(64, 48));
  }

  // Selecting a row is what starts that file's preview.
  void select(int row) { table()->selectRow(row); }

  // The "Corrected" panel's pixels.
  Image8 corrected_panel() const {
    // The panel's pixmap is converted to RGB888, giving three bytes per pixel, the layout the
    // comparison with Image8 needs.
    const QImage image = after()->original->toImage().convertToFormat(QImage::Format_RGB888);
    Image8 out(image.width(), image.height());
    // Copying row by row drops QImage's scanline padding to 4 bytes. For example, a width of 41
    // gives 123 pixel bytes on a 124-byte line, and only the 123 are copied.
    for (int y = 0; y < image.height(); ++y) std::copy_n(image.constScanLine(y), out.row_size(), out.row(y));
    return out;
  }

  // Set in SetUp to dir/reef.
  fs::path folder;
};

// One notch of the mouse wheel towards the user over the middle of `widget`,
// delivered as the system delivers it: spontaneous, so that an ignored event
// goes on to the parents (QApplication::sendEvent would clear the flag).
void wheel_down(QWidget* widget) {
  // The wheel event is aimed at the middle of the widget's own rectangle.
  const QPointF at = QRectF(widget->rect()).center();
  // An angle delta of (0, -120) is one standard notch, and a negative y rolls towards the user.
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  // notify is called directly so the spontaneous flag set above survives delivery.
  qApp->notify(widget, &event);
}

// The centre of a horizontal slider's handle, in the slider's coordinates.
QPoint handle_centre(const QSlider* slider) {
  // Fills a style option as the slider itself would, so that the style reports where it draws the
  // handle.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  // The horizontal state is set explicitly, because the handle rectangle is computed from it.
  option.state |= QStyle::State_Horizontal;
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.singleStep = slider->singleStep();
  option.pageStep = slider->pageStep();
  // The layout counts as upside down when exactly one of "inverted appearance" and "right to left"
  // holds.
  option.upsideDown = slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Moves the pressed mouse to `to` over `slider`.
void drag_to(QSlider* slider, QPoint to) {
  // This is a move with the left button held (buttons) but no button changing (button), which a
  // slider with its handle down treats as a drag.
  QMouseEvent event(QEvent::MouseMove, to, slider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &event);
}

TEST_F(PreviewTest, TheFirstFileIsShownWithItsAssessment) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  EXPECT_EQ(preview()->shown()->path, file_list()->files().at(0));
  EXPECT_EQ(preview_title()->text(), QStringLiteral("a_blue.png"));
  const Analysis& analysis = *preview()->shown()->analysis;
  // The "Before" panel is exactly the size of the analysis's preview image.
  EXPECT_EQ(before()->original->size(), QSize(analysis.preview.width, analysis.preview.height));
  // What is drawn in the "Corrected" panel matches the stored corrected image byte for byte.
  EXPECT_EQ(corrected_panel(), preview()->shown()->after);
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence")));
  EXPECT_TRUE(status()->text().isEmpty());
  // No busy cursor is left once the preview is done.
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
  // The arguments describe a one-second 96×64 test pattern at 10 frames per second.
  make_clip(media / "b.mp4", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "1", "-pix_fmt", "yuv420p"});
  load(media);
  // The warning text is printed on failure, because it says why no preview was shown.
  ASSERT_TRUE(preview()->shown().has_value()) << warning()->text().toStdString();
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence · RAW saves as 16-bit TIFF")))
      << profile_text()->text().toStdString();
  select(1);
  wait_idle();
  ASSERT_TRUE(preview()->shown().has_value()) << warning()->text().toStdString();
  EXPECT_TRUE(profile_text()->text().endsWith(QStringLiteral(" confidence · Sampled video frame")))
      << profile_text()->text().toStdString();
}

TEST_F(PreviewTest, AnHdrClipSaysItsCopyIsSdr) {
  const fs::path media = dir / "hdr";
  fs::create_directories(media);
  // A 10-bit HEVC clip tagged with BT.2020 primaries and the HLG transfer (arib-std-b67), which
  // the line must call HDR.
  make_clip(media / "hlg.mov", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "1", "-c:v", "libx265",
                                "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-color_primaries",
                                "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
  load(media);
  ASSERT_TRUE(preview()->shown().has_value()) << warning()->text().toStdString();
  // Three notes are chained after the confidence, in this order.
  EXPECT_TRUE(
      profile_text()->text().endsWith(QStringLiteral(" confidence · Sampled video frame · HDR clip · saved as SDR")))
      << profile_text()->text().toStdString();
}

TEST_F(PreviewTest, DraggingStrengthWithoutALatticeUpdatesTheImageWithoutAJob) {
  window->show();
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  const Analysis& analysis = *preview()->shown()->analysis;
  // The test rests on the first file having no green cast at all.
  ASSERT_EQ(analysis.profile.green_cast, 0.0);
  // Counts every job the window starts during the loop.
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  Image8 previous = preview()->shown()->after;
  // Each value, down to 0, must change the image from the previous one.
  for (int value : {120, 80, 40, 0}) {
    strength()->setValue(value);
    EXPECT_EQ(window->worker(), nullptr);
    EXPECT_EQ(strength_label()->text(), QStringLiteral("%1%").arg(value));
    EXPECT_NE(preview()->shown()->after, previous) << value;
    // The result equals a direct correction at value / 100; for example, 120 gives a strength of
    // 1.2.
    EXPECT_EQ(preview()->shown()->after,
              apply_correction(analysis.preview, plan(analysis.profile, Adjustments{value / 100.0})));
    EXPECT_EQ(corrected_panel(), preview()->shown()->after);
    previous = preview()->shown()->after;
  }
  // None of the four changes started a job.
  EXPECT_EQ(starts.count(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // At 0 only the contrast curve (here: none) is left.
  EXPECT_EQ(preview()->shown()->after, analysis.preview);
}

TEST_F(PreviewTest, WithRecoveryAStrengthChangeOnAFileWithCapacityNeedsAJob) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  // The file can recover something, so a recovery change has an effect.
  ASSERT_GT(preview()->shown()->analysis->profile.recovery_capacity, 0.0);
  const QString line = profile_text()->text();
  // The detail line and the output folder are filled first, so the test can check that a refresh
  // keeps them.
  progress_detail()->setText(QStringLiteral("Completed files and a conversion report are in the output folder."));
  batch()->set_output(dir / "out");
  // Lets the window show the output link for the folder just set.
  window->update_controls();

  QSignalSpy starts(window.get(), &MainWindow::job_started);
  // A nonzero recovery needs a job, and the label reads "70%" at once.
  recovery()->setValue(70);
  EXPECT_EQ(recovery_label()->text(), QStringLiteral("70%"));
  ASSERT_EQ(starts.count(), 1);
  // Refreshing the file shown keeps its texts, the detail line and the output link.
  EXPECT_TRUE(preview()->refreshing());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("a_blue.png"));
  EXPECT_EQ(profile_text()->text(), line);
  EXPECT_FALSE(progress_detail()->isHidden());
  EXPECT_FALSE(open_button()->isHidden());
  // Strength is disabled while the job runs.
  EXPECT_FALSE(strength()->isEnabled());
  wait_idle();
  EXPECT_EQ(profile_text()->text(), line);
  EXPECT_FALSE(progress_detail()->text().isEmpty());

  // With recovery at 70, a strength change also needs a job, which is the second one.
  strength()->setValue(80);
  EXPECT_EQ(starts.count(), 2);
  wait_idle();
  const Analysis& analysis = *preview()->shown()->analysis;
  // The first two fields of Adjustments are strength and recovery, so 80 and 70 give {0.8, 0.7}.
  EXPECT_EQ(preview()->shown()->after,
            apply_correction(analysis.preview, plan(analysis.profile, Adjustments{0.8, 0.7})));

  strength()->setValue(0);  // strength 0 needs no lattice
  // Still two jobs, and no worker is running.
  EXPECT_EQ(starts.count(), 2);
  EXPECT_EQ(window->worker(), nullptr);
}

// Contrast shows a sign, except at 0. Recovery shows a percentage and "Off" at 0. Strength shows a
// percentage even at 0.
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
    // Recovery and contrast changes start jobs, which must finish before the next case.
    wait_idle();
  }
}

TEST_F(PreviewTest, ValueLabelsFollowADraggedHandleAndThePreviewWaitsForTheRelease) {
  window->show();
  // The window must be exposed so the slider has real geometry for the mouse events.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  load(folder);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  const struct {
    QSlider* slider;
    QLabel* label;
    int jobs;  // preview jobs started when the handle is let go
  } cases[] = {{strength(), strength_label(), 0}, {recovery(), recovery_label(), 1}, {contrast(), contrast_label(), 1}};
  for (const auto& c : cases) {
    const QString name = c.slider->accessibleName();
    const int started = starts.count();
    const int before = c.slider->value();
    // Pressing at the handle's centre grabs the handle instead of paging the slider.
    const QPoint grip = handle_centre(c.slider);
    QTest::mousePress(c.slider, Qt::LeftButton, Qt::NoModifier, grip);
    // isSliderDown confirms that the press grabbed the handle.
    ASSERT_TRUE(c.slider->isSliderDown()) << name.toStdString();
    QString shown = c.label->text();
    // Two moves to the right, 30 and then 60 pixels. Each raises the position and changes the
    // label, but no job starts while the handle is held.
    for (const int dx : {30, 60}) {
      drag_to(c.slider, grip + QPoint(dx, 0));
      const int position = c.slider->sliderPosition();
      EXPECT_GT(position, before) << name.toStdString();
      EXPECT_NE(c.label->text(), shown) << name.toStdString();  // it follows the handle
      shown = c.label->text();
      EXPECT_EQ(starts.count(), started) << name.toStdString();
    }
    // Releasing at the last spot keeps the label, and only now does the job count rise.
    QTest::mouseRelease(c.slider, Qt::LeftButton, Qt::NoModifier, grip + QPoint(60, 0));
    EXPECT_EQ(c.label->text(), shown) << name.toStdString();
    EXPECT_EQ(starts.count(), started + c.jobs) << name.toStdString();
    wait_idle();
  }
  // The labels read as the values say: recovery as a percentage, contrast signed.
  EXPECT_EQ(recovery_label()->text(), QStringLiteral("%1%").arg(recovery()->value()));
  // The contrast was dragged right from its start value, so it is expected to be positive and
  // shown with "+".
  EXPECT_EQ(contrast_label()->text(), QStringLiteral("+%1").arg(contrast()->value()));
}

TEST_F(PreviewTest, TheWheelMovesOnlyAFocusedSliderAndOtherwiseScrollsThePage) {
  window->resize(900, 650);  // small enough for the page to scroll
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  load(folder);
  // The window's scroll area, which holds the page.
  QScrollBar* page = window->findChild<QScrollArea*>()->verticalScrollBar();
  ASSERT_GT(page->maximum(), 0);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  // With focus on the table, no slider has focus.
  table()->setFocus();
  for (QSlider* slider : {strength(), recovery(), contrast()}) {
    page->setValue(0);
    const int value = slider->value();
    // An unfocused slider must pass the wheel on, so the page scrolls instead.
    wheel_down(slider);
    EXPECT_EQ(slider->value(), value) << slider->accessibleName().toStdString();
    EXPECT_GT(page->value(), 0) << slider->accessibleName().toStdString();
    EXPECT_FALSE(slider->hasFocus()) << slider->accessibleName().toStdString();  // nor does the wheel give focus
  }
  // Since no slider moved, no job started.
  EXPECT_EQ(starts.count(), 0);

  // Once the user has chosen a slider, the wheel is the slider's.
  for (QSlider* slider : {strength(), contrast()}) {
    // A click on the handle gives the slider focus.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, handle_centre(slider));
    ASSERT_TRUE(slider->hasFocus()) << slider->accessibleName().toStdString();
    page->setValue(0);
    const int value = slider->value();
    wheel_down(slider);
    EXPECT_NE(slider->value(), value) << slider->accessibleName().toStdString();
    // A focused slider consumes the wheel, so the page stays at the top.
    EXPECT_EQ(page->value(), 0) << slider->accessibleName().toStdString();
    wait_idle();
  }
}

TEST_F(PreviewTest, AFocusedSliderLooksDifferentFromTheOthers) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  load(folder);
  table()->setFocus();
  // The slider is grabbed while the table holds focus, to get the unfocused look.
  const QImage plain = contrast()->grab().toImage();
  contrast()->setFocus();
  TRY_TRUE(contrast()->hasFocus());
  EXPECT_NE(contrast()->grab().toImage(), plain);
  table()->setFocus();
  TRY_TRUE(!contrast()->hasFocus());
  // Once focus leaves, the slider looks exactly as it did before.
  EXPECT_EQ(contrast()->grab().toImage(), plain);
}

TEST_F(PreviewTest, AfterARefreshTheFocusReturnsToTheSliderTheUserWasUsing) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  load(folder);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  for (QSlider* slider : {recovery(), contrast()}) {
    const std::string name = slider->accessibleName().toStdString();
    slider->setFocus();
    const int value = slider->value();
    // One Right press changes the value, which starts a job and disables the slider while it runs.
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_EQ(starts.count(), 1) << name;
    EXPECT_FALSE(slider->isEnabled()) << name;  // while the preview is computed
    wait_idle();
    // The slider got its focus back once the job ended.
    EXPECT_TRUE(slider->hasFocus()) << name;
    // So the next keys reach it again.
    QTest::keyClick(key_target(), Qt::Key_Right);
    // Each Right press adds one step here, so two presses give value + 2.
    EXPECT_EQ(slider->value(), value + 2) << name;
    wait_idle();
    EXPECT_TRUE(slider->hasFocus()) << name;
    // The spy is cleared so the next slider's check again expects exactly one job.
    starts.clear();
  }
}

TEST_F(PreviewTest, AControlTheUserChoseDuringAJobKeepsTheFocus) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  load(folder);
  recovery()->setFocus();
  QSemaphore* g = &gate;
  // A preview job that blocks on the gate and then ends as cancelled.
  window->start(JobKind::Preview, [g](const CancelToken&, const JobProgress&) -> JobResult {
    g->acquire();
    throw Cancelled();
  });
  ASSERT_FALSE(recovery()->isEnabled());
  table()->setFocus();  // the list stays usable during a preview
  gate.release();
  wait_idle();
  // Ending the job does not pull focus back from where the user moved it.
  EXPECT_TRUE(table()->hasFocus());
}

TEST_F(PreviewTest, ContrastAlwaysGoesThroughAJob) {
  load(folder);
  QSignalSpy starts(window.get(), &MainWindow::job_started);
  contrast()->setValue(35);
  // Contrast starts a job even though the first file needs no lattice for strength.
  EXPECT_EQ(starts.count(), 1);
  wait_idle();
  const Analysis& analysis = *preview()->shown()->analysis;
  EXPECT_EQ(preview()->shown()->after,
            apply_correction(analysis.preview, plan(analysis.profile, Adjustments{1.0, 0.0, 0.35})));
}

TEST_F(PreviewTest, TheStrongerCorrectionBoxReRendersThePreviewThroughAJobAndTheSaveUsesIt) {
  load(folder);
  ASSERT_TRUE(preview()->shown().has_value());
  auto* stronger = part<QCheckBox>("stronger");
  EXPECT_EQ(stronger->text(), QStringLiteral("Stronger correction"));
  EXPECT_FALSE(stronger->isChecked());
  EXPECT_TRUE(stronger->isEnabled());
  const AnalysisPtr held = preview()->shown()->analysis;  // kept alive across the re-renders
  const Analysis& analysis = *held;
  const Image8 standard = preview()->shown()->after;
  const QString line = profile_text()->text();

  QSignalSpy starts(window.get(), &MainWindow::job_started);
  stronger->setChecked(true);
  ASSERT_EQ(starts.count(), 1);
  EXPECT_TRUE(preview()->refreshing());
  EXPECT_FALSE(stronger->isEnabled());  // like the sliders, while a job runs
  EXPECT_FALSE(strength()->isEnabled());
  wait_idle();
  EXPECT_TRUE(stronger->isEnabled());
  EXPECT_EQ(preview()->shown()->after,
            apply_correction(analysis.preview, plan(analysis.profile, Adjustments{1.0, 0.0, 0.0, Model::Physical})));
  EXPECT_NE(preview()->shown()->after, standard);
  // The drawn panel follows the re-rendered image.
  EXPECT_EQ(corrected_panel(), preview()->shown()->after);
  // The line keeps the file's cast and gives the physical model's confidence and warning.
  const WaterModel& physical = analysis.profile.physical;
  // The line takes the cast from the file's profile and the confidence, in lower case, from the
  // physical model.
  EXPECT_EQ(profile_text()->text(),
            QString::fromStdString(to_text(analysis.profile.cast)) + QStringLiteral(" cast · ") +
                QString::fromStdString(to_text(physical.confidence)).toLower() + QStringLiteral(" confidence"));
  EXPECT_EQ(warning()->text(), QString::fromStdString(physical.warning));
  EXPECT_EQ(warning()->isHidden(), physical.warning.empty());

  // The physical model is a lattice: a Strength change goes through a job.
  strength()->setValue(60);
  EXPECT_EQ(starts.count(), 2);
  wait_idle();
  // Strength 60 re-rendered with the physical model kept.
  EXPECT_EQ(preview()->shown()->after,
            apply_correction(analysis.preview, plan(analysis.profile, Adjustments{0.6, 0.0, 0.0, Model::Physical})));

  // The save takes the model with the sliders.
  for (int r = 0; r < table()->rowCount(); ++r)
    table()->item(r, 0)->setCheckState(r == 0 ? Qt::Checked : Qt::Unchecked);
  window->convert();
  wait_idle();
  ASSERT_TRUE(batch()->output().has_value());
  // The report written into the output folder records the model and strength the save used.
  const Json report = Json::parse(read_file(*batch()->output() / "report.json"));
  EXPECT_EQ(report.at("model").as_string(), "physical");
  EXPECT_EQ(report.at("strength").as_double(), 0.6);

  stronger->setChecked(false);
  // Four jobs so far: the box, strength 60, the conversion, and this uncheck.
  EXPECT_EQ(starts.count(), 4);
  wait_idle();
  // The standard model again, with strength still 0.6.
  EXPECT_EQ(preview()->shown()->after, apply_correction(analysis.preview, plan(analysis.profile, Adjustments{0.6})));
  // The line and warning return to the standard model's exactly.
  EXPECT_EQ(profile_text()->text(), line);
  EXPECT_EQ(warning()->text(), QString::fromStdString(analysis.profile.warning));
}

// A file whose two models judge it differently: each new preview shows the
// chosen model's confidence and warning.
TEST_F(PreviewTest, ANewFileIsAssessedInTheWordsOfTheChosenModel) {
  load(folder);
  part<QCheckBox>("stronger")->setChecked(true);
  wait_idle();
  select(1);  // the green sample photo
  wait_idle();
  const Profile& profile = preview()->shown()->analysis->profile;
  // The test's premise: for this photo, the two models give different warnings.
  ASSERT_NE(profile.physical.warning, profile.warning);
  // The cast stays "Green" as under the standard model, while the confidence is the physical
  // model's.
  EXPECT_EQ(profile_text()->text(), QStringLiteral("Green cast · ") +
                                        QString::fromStdString(to_text(profile.physical.confidence)).toLower() +
                                        QStringLiteral(" confidence"));
  EXPECT_EQ(warning()->text(), QString::fromStdString(profile.physical.warning));
  EXPECT_EQ(warning()->isHidden(), profile.physical.warning.empty());
}

// A file in which the physical model finds no water (a neutral grey frame):
// with the stronger correction chosen, the line says why the image stays as
// it is; with the standard model it says nothing of it.
TEST_F(PreviewTest, TheStrongerCorrectionSaysWhenItFindsNoWaterCast) {
  const fs::path dry = dir / "dry";
  fs::create_directories(dry);
  Image8 grey(48, 32);
  // Every byte is 128, which makes a neutral grey frame.
  std::fill(grey.data.begin(), grey.data.end(), std::uint8_t{128});
  write_png(dry / "grey.png", grey);
  load(dry);
  ASSERT_TRUE(preview()->shown().has_value());
  const QString standard_line = profile_text()->text();
  EXPECT_FALSE(standard_line.contains(QStringLiteral("No water cast")));

  part<QCheckBox>("stronger")->setChecked(true);
  wait_idle();
  const Profile& profile = preview()->shown()->analysis->profile;
  // The test's premise: the physical model found no water in the frame.
  ASSERT_EQ(profile.physical.water.amount, 0.0);
  EXPECT_EQ(profile_text()->text(),
            QStringLiteral("Mild / neutral cast · ") +
                QString::fromStdString(to_text(profile.physical.confidence)).toLower() +
                QStringLiteral(" confidence · No water cast found for the stronger correction"));
  // With no water found, the corrected image equals the uncorrected preview.
  EXPECT_EQ(preview()->shown()->after, preview()->shown()->analysis->preview);

  part<QCheckBox>("stronger")->setChecked(false);
  wait_idle();
  // Unchecking the box restores the standard line exactly.
  EXPECT_EQ(profile_text()->text(), standard_line);
}

TEST_F(PreviewTest, SelectingSeveralRowsDuringOnePreviewLeavesOnlyTheLast) {
  load(folder);
  QStringList previewed;
  // Records the name of the file each preview job works on at the moment it starts.
  QObject::connect(window.get(), &MainWindow::job_started,
                   [&] { previewed << to_qstring(preview()->previewing()->filename()); });
  select(1);  // starts a preview of b
  select(2);  // b's job is told to stop; c waits
  select(3);  // d replaces c
  // Before anything finishes, d is the file waiting.
  EXPECT_EQ(preview()->pending(), file_list()->files().at(3));
  wait_idle();
  // c never started: it was replaced while it waited, so only b and d ran.
  EXPECT_EQ(previewed, QStringList({"b_green.png", "d_blue.jpg"}));
  ASSERT_TRUE(preview()->shown().has_value());
  EXPECT_EQ(preview()->shown()->path, file_list()->files().at(3));
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, AFileThatCannotBeReadShowsTheFailureQuietly) {
  // The watcher is made before loading, so it catches any box shown during the whole test.
  MessageBoxWatcher boxes;
  load(folder);
  select(2);
  wait_idle();
  EXPECT_EQ(status()->text(), QStringLiteral("Preview unavailable."));
  EXPECT_EQ(profile_text()->text(), QStringLiteral("Could not preview this file. Select another file to continue."));
  EXPECT_FALSE(warning()->isHidden());
  EXPECT_FALSE(warning()->text().isEmpty());
  // The detail line names the file that failed.
  EXPECT_EQ(progress_detail()->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_FALSE(progress_detail()->isHidden());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("c_broken.jpg"));
  EXPECT_TRUE(preview()->failed());
  // A preview failure shows no message box.
  EXPECT_TRUE(boxes.texts.isEmpty());

  // Choosing a readable file clears every sign of the failure.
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
  // Selecting d before c's outcome came back leaves nothing of the failure on screen.
  EXPECT_TRUE(status()->text().isEmpty());
  EXPECT_FALSE(preview()->failed());
  EXPECT_TRUE(warning()->isHidden());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
}

TEST_F(PreviewTest, ANewSelectionClearsThePreviewAtOnce) {
  load(folder);
  select(3);
  // These checks run before wait_idle. The old preview is cleared and the new title shown at once,
  // the busy cursor is set, and conversion is disabled while the table stays usable.
  EXPECT_FALSE(preview()->shown().has_value());
  EXPECT_EQ(preview_title()->text(), QStringLiteral("d_blue.jpg"));
  EXPECT_TRUE(profile_text()->text().isEmpty());
  EXPECT_TRUE(before()->placeholder.isEmpty());
  EXPECT_FALSE(before()->original.has_value());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(convert_button()->isEnabled());
  EXPECT_TRUE(table()->isEnabled());
  wait_idle();
  // The busy cursor is gone once the new preview is done.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace fathomly::testing
