// The full-size compare window, opened from the real window on real files.
#include "app/compare_window.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>

#include "app/compare_view.h"
#include "engine/compare_images.h"
#include "media/png_writer.h"
#include "tests/app/window_fixture.h"
#include "tests/support/images.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

Image8 pixels_of(const QImage& shown) {
  const QImage image = shown.convertToFormat(QImage::Format_RGB888);
  Image8 out(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) std::copy_n(image.constScanLine(y), out.row_size(), out.row(y));
  return out;
}

// One notch of the wheel at `at` of `widget`.
void wheel(QWidget* widget, QPointF at, int notches) {
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

void expect_near(QPointF a, QPointF b, const char* what) {
  EXPECT_NEAR(a.x(), b.x(), 1e-6) << what;
  EXPECT_NEAR(a.y(), b.y(), 1e-6) << what;
}

class CompareWindowTest : public WindowTest {
 protected:
  // Rows: 0 a_reef.png (900 x 700, larger than a preview), 1 b_clip.mp4 (800 x 600), 2 c_small.png.
  void SetUp() override {
    WindowTest::SetUp();
    folder = dir / "dive";
    fs::create_directories(folder);
    write_png(folder / "a_reef.png", fixtures::underwater_scene(900, 700, 9));
    make_clip(folder / "b_clip.mp4",
              {"-f", "lavfi", "-i", "testsrc=size=800x600:rate=10", "-t", "3", "-pix_fmt", "yuv420p"});
    write_png(folder / "c_small.png", blue_scene());
    load(folder);
    window->show();
  }

  CompareWindow* compare() const { return window->compare_window(); }

  // What the window's picture should be: the file read at full size and
  // corrected with the sliders' values.
  Image8 expected(const fs::path& file) const {
    const AnalysisPtr& analysis = preview()->shown()->analysis;
    CancelToken cancel;
    const FullSizeSource source = read_full_size(file, *analysis, cancel);
    return correct_full_size(source, plan(analysis->profile, preview()->adjustments()), cancel);
  }

  // Opens the window with "Compare…" and waits for its corrected picture.
  CompareWindow* open() {
    QPushButton* button = part<QPushButton>("compare_button");
    EXPECT_TRUE(button->isEnabled());
    button->click();
    CompareWindow* shown = compare();
    EXPECT_NE(shown, nullptr);
    if (shown) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return shown->shown_adjustments() == preview()->adjustments() && !shown->busy(); }, 30000));
    }
    return shown;
  }

  fs::path folder;
};

TEST_F(CompareWindowTest, OpensAtFullSizeAndFollowsTheSlidersOfTheMainWindow) {
  CompareWindow* window_shown = open();
  ASSERT_NE(window_shown, nullptr);
  CompareView* view = window_shown->view();
  EXPECT_EQ(view->original().size(), QSize(900, 700));
  EXPECT_EQ(pixels_of(view->original()), fixtures::underwater_scene(900, 700, 9));
  EXPECT_EQ(pixels_of(view->corrected()), expected(folder / "a_reef.png"));
  EXPECT_TRUE(view->fitted());

  // Strength takes the live path in the main window; contrast takes a job there.
  for (auto [slider, value] : {std::pair{strength(), 55}, std::pair{contrast(), 30}}) {
    QSignalSpy shown(window_shown, &CompareWindow::corrected_shown);
    slider->setValue(value);
    wait_idle();
    TRY_TRUE(window_shown->shown_adjustments() == preview()->adjustments() && !window_shown->busy());
    EXPECT_GE(shown.count(), 1);
    EXPECT_EQ(pixels_of(view->corrected()), expected(folder / "a_reef.png"));
  }
  // The stronger model too.
  part<QCheckBox>("stronger")->setChecked(true);
  wait_idle();
  TRY_TRUE(window_shown->shown_adjustments() == preview()->adjustments() && !window_shown->busy());
  EXPECT_EQ(window_shown->shown_adjustments()->model, Model::Physical);
  EXPECT_EQ(pixels_of(view->corrected()), expected(folder / "a_reef.png"));
}

TEST_F(CompareWindowTest, DoubleClickOnThePreviewAndSpaceInTheListOpenIt) {
  EXPECT_EQ(compare(), nullptr);
  QTest::mouseDClick(after(), Qt::LeftButton);
  ASSERT_NE(compare(), nullptr);
  TRY_TRUE(!compare()->busy());
  compare()->close();
  TRY_TRUE(compare() == nullptr);

  table()->setFocus();
  QTest::keyClick(table(), Qt::Key_Space);
  ASSERT_NE(compare(), nullptr);
  EXPECT_EQ(compare()->file(), folder / "a_reef.png");
  // Space opened the window; it did not untick the row.
  EXPECT_EQ(table()->item(0, 0)->checkState(), Qt::Checked);
  TRY_TRUE(!compare()->busy());
}

TEST_F(CompareWindowTest, EscClosesTheWindow) {
  CompareWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  QTest::keyClick(shown->view(), Qt::Key_Escape);
  TRY_TRUE(compare() == nullptr);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(CompareWindowTest, ZoomPanAndSplitKeepBothHalvesShowingTheSamePoint) {
  CompareWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  shown->resize(1000, 700);
  CompareView* view = shown->view();
  part<QPushButton>("compare_side_by_side")->click();
  ASSERT_EQ(view->layout_mode(), CompareView::Layout::SideBySide);
  ASSERT_EQ(view->pane_count(), 2);
  const QPointF offset = view->pane(1).topLeft() - view->pane(0).topLeft();
  auto expect_aligned = [&](const char* what) {
    for (QPointF at : {view->pane(0).center(), view->pane(0).topLeft() + QPointF(17, 23)})
      expect_near(view->image_point(0, at), view->image_point(1, at + offset), what);
  };
  expect_aligned("fitted");

  // The wheel zooms about the cursor: the point under it stays put.
  const QPointF cursor = view->pane(0).topLeft() + QPointF(60, 80);
  const QPointF under = view->image_point(0, cursor);
  const double fitted_zoom = view->zoom();
  wheel(view, cursor, 3);
  EXPECT_FALSE(view->fitted());
  EXPECT_NEAR(view->zoom(), fitted_zoom * 1.25 * 1.25 * 1.25, 1e-9);
  expect_near(view->image_point(0, cursor), under, "under the cursor");
  expect_aligned("zoomed");

  // A drag pans both panes together.
  const QPointF centre = view->centre();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
  QTest::mouseMove(view, QPoint(150, 170));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 170));
  expect_near(view->centre(), centre + QPointF(50, 30) / view->zoom(), "panned");
  expect_aligned("panned");

  // 100 % and Fit.
  part<QPushButton>("compare_actual")->click();
  EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
  EXPECT_EQ(part<QLabel>("compare_zoom")->text(), QStringLiteral("100 %"));
  expect_aligned("at 100 %");
  part<QPushButton>("compare_fit")->click();
  EXPECT_TRUE(view->fitted());

  // Split: one pane; the handle moves where it is dragged, and both sides
  // of it keep one transform.
  part<QPushButton>("compare_split")->click();
  ASSERT_EQ(view->pane_count(), 1);
  const int handle = static_cast<int>(view->width() * view->split());
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(handle, view->height() / 2));
  QTest::mouseMove(view, QPoint(view->width() / 4, view->height() / 2));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 4, view->height() / 2));
  EXPECT_NEAR(view->split(), 0.25, 0.01);
  EXPECT_TRUE(view->fitted());  // dragging the handle does not pan
  wheel(view, QPointF(view->width() / 4.0, 100), 2);
  expect_near(view->widget_point(0, view->image_point(0, QPointF(10, 10))), QPointF(10, 10), "split");
}

TEST_F(CompareWindowTest, ACancelledJobSaysSoAndTheNextSliderMoveTriesAgain) {
  // A picture large enough that its read is still running when Cancel is pressed.
  write_png(folder / "d_large.png", fixtures::underwater_scene(3000, 2000, 4));
  window->scan();
  wait_idle();
  table()->selectRow(3);
  wait_idle();
  part<QPushButton>("compare_button")->click();
  CompareWindow* shown = compare();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->busy());
  EXPECT_FALSE(part<QPushButton>("compare_cancel")->isHidden());
  part<QPushButton>("compare_cancel")->click();
  TRY_TRUE(!shown->busy());
  EXPECT_TRUE(part<QLabel>("compare_status")->text().startsWith(QStringLiteral("Cancelled.")));
  EXPECT_TRUE(part<QPushButton>("compare_cancel")->isHidden());
  EXPECT_FALSE(shown->shown_adjustments().has_value());

  strength()->setValue(80);
  TRY_TRUE(shown->shown_adjustments() == preview()->adjustments() && !shown->busy());
  EXPECT_EQ(shown->view()->original().size(), QSize(3000, 2000));
}

TEST_F(CompareWindowTest, FollowsTheSelectionShowsAVideosMiddleFrameAndOutlivesItsFile) {
  CompareWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  table()->selectRow(1);
  wait_idle();
  TRY_TRUE(shown->file() == folder / "b_clip.mp4" && shown->shown_adjustments().has_value() && !shown->busy());
  EXPECT_EQ(shown->view()->original().size(), QSize(800, 600));
  EXPECT_EQ(pixels_of(shown->view()->corrected()), expected(folder / "b_clip.mp4"));

  // The file goes: the picture read stays, and a new value still applies to it.
  table()->selectRow(2);
  wait_idle();
  TRY_TRUE(shown->file() == folder / "c_small.png" && shown->shown_adjustments().has_value() && !shown->busy());
  const Image8 before = expected(folder / "c_small.png");
  EXPECT_EQ(pixels_of(shown->view()->corrected()), before);
  fs::remove(folder / "c_small.png");
  strength()->setValue(40);
  TRY_TRUE(shown->shown_adjustments() == preview()->adjustments() && !shown->busy());
  EXPECT_NE(pixels_of(shown->view()->corrected()), before);
  EXPECT_TRUE(part<QLabel>("compare_status")->text().isEmpty());

  // The folder listed again: the window follows the first file's preview.
  window->scan();
  wait_idle();
  ASSERT_EQ(compare(), shown);
  TRY_TRUE(shown->file() == folder / "a_reef.png" && !shown->busy());
}

// The window as the user sees it, split and side by side. With
// FATHOMLY_SCREENSHOT_DIR set, the two pictures are saved there as
// compare-split.png and compare-side-by-side.png (the README's).
TEST_F(CompareWindowTest, SplitAndSideBySideShowTheOriginalLeftAndTheCorrectionRight) {
  CompareWindow* shown = open();
  ASSERT_NE(shown, nullptr);
  shown->resize(1100, 700);
  QApplication::processEvents();
  CompareView* view = shown->view();
  const char* folder_for_pictures = std::getenv("FATHOMLY_SCREENSHOT_DIR");
  for (const auto& [button, name] : {std::pair{"compare_split", "compare-split.png"},
                                     std::pair{"compare_side_by_side", "compare-side-by-side.png"}}) {
    part<QPushButton>(button)->click();
    QApplication::processEvents();
    const QImage picture = shown->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // Left of the middle the original is drawn, right of it the correction.
    const QImage drawn = view->grab().toImage();
    const QPoint left(drawn.width() / 4, drawn.height() / 2), right(drawn.width() * 3 / 4, drawn.height() / 2);
    const QPointF left_point = view->image_point(0, left);
    const QPointF right_point = view->image_point(view->pane_count() - 1, right);
    auto distance = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    auto closer_to_original = [&](QPoint at, QPointF point) {
      const QColor seen = drawn.pixelColor(at);
      return distance(seen, view->original().pixelColor(point.toPoint())) <
             distance(seen, view->corrected().pixelColor(point.toPoint()));
    };
    EXPECT_TRUE(closer_to_original(left, left_point)) << name;
    EXPECT_FALSE(closer_to_original(right, right_point)) << name;
    if (folder_for_pictures) picture.save(QString::fromUtf8(folder_for_pictures) + QLatin1Char('/') + name);
  }
}

}  // namespace
}  // namespace fathomly::testing
