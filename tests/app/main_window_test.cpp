// The window's construction, arrangement, control states and job mechanism,
// driven with jobs of the tests' own.
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <stdexcept>

#include "app/image_panel.h"
#include "app/widgets.h"
#include "branding/branding.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

// Where a widget sits in a grid layout, as read back by place_of; row and column stay -1 for a
// widget that is not in the grid, so a check against a real cell fails instead of matching a
// default 0.
struct GridPlace {
  int row = -1;
  int column = -1;
  Qt::Alignment alignment;
};

// Finds the widget's item index with indexOf and, if it is present, reads its cell and the
// alignment of its layout item; spans are read only because getItemPosition needs somewhere to
// write them.
GridPlace place_of(QGridLayout* grid, QWidget* widget) {
  GridPlace place;
  const int index = grid->indexOf(widget);
  if (index < 0) return place;
  int row_span = 0;
  int column_span = 0;
  grid->getItemPosition(index, &place.row, &place.column, &row_span, &column_span);
  // The alignment comes from the layout item, not the widget; the wide arrangement checks for
  // AlignBottom and AlignTop here.
  place.alignment = grid->itemAt(index)->alignment();
  return place;
}

// Bounding box of the pixels that differ from `background`.
QRect painted_box(const QImage& image, QColor background) {
  // Starts as a null rectangle and grows by a 1 by 1 rectangle for each pixel whose rgb() differs,
  // so alpha is ignored and an image painted only in the background colour gives an empty box.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() != background.rgb()) box |= QRect(x, y, 1, 1);
  return box;
}

using MainWindowTest = WindowTest;

// Checks the freshly built window before any folder is opened: geometry, logo, which controls are
// enabled or hidden, table setup and slider defaults. No job is running, so no cursor override and
// no worker.
TEST_F(MainWindowTest, StartsWithOnlyOpenFolderEnabledAndTheWorkspaceDimmed) {
  MainWindow& w = *window;
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8(APP_NAME));
  EXPECT_EQ(w.size(), QSize(1240, 680));
  EXPECT_EQ(w.minimumSize(), QSize(760, 520));
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(logo()->accessibleName(), QStringLiteral("Fathomly logo"));
  EXPECT_EQ(logo()->size(), QSize(40, 40));
  EXPECT_FALSE(logo()->pixmap().isNull());
  // A device pixel ratio of 2 means the 40 by 40 label shows a pixmap drawn at double density.
  EXPECT_EQ(logo()->pixmap().devicePixelRatio(), 2.0);

  EXPECT_TRUE(browse_button()->isEnabled());
  EXPECT_EQ(browse_button()->objectName(), QStringLiteral("primary"));
  EXPECT_EQ(browse_button()->text(), QStringLiteral("Open folder…"));
  EXPECT_EQ(browse_button()->toolTip(),
            QStringLiteral("Photos, videos and RAW (3FR, ARW, CR2, CR3, CRW, DCR, DNG, FFF, IIQ, KDC, MOS, MRW, NEF, "
                           "NRW, ORF, PEF, RAF, RW2, RWL, SR2, SRF, SRW, X3F)"));
  // All inputs except Open folder stay disabled until a folder is loaded; the class name in the
  // message tells which widget failed.
  for (QWidget* widget : std::initializer_list<QWidget*>{path(), recursive(), table(), strength(), recovery(),
                                                         contrast(), convert_button()})
    EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
  EXPECT_TRUE(path()->isReadOnly());
  EXPECT_EQ(path()->placeholderText(), QStringLiteral("No folder selected"));
  EXPECT_FALSE(recursive()->isChecked());

  EXPECT_FALSE(workspace()->isEnabled());
  // The workspace is disabled while its opacity effect stays enabled at 0.4, which dims it.
  EXPECT_TRUE(workspace_opacity()->isEnabled());
  EXPECT_DOUBLE_EQ(workspace_opacity()->opacity(), 0.4);

  // Job and selection feedback is hidden rather than only disabled until there is something to
  // show.
  for (QWidget* widget : std::initializer_list<QWidget*>{cancel_button(), open_button(), file_progress(), overall(),
                                                         progress_detail(), selection_detail(), warning()})
    EXPECT_TRUE(widget->isHidden()) << widget->metaObject()->className();
  EXPECT_FALSE(convert_button()->isHidden());
  EXPECT_EQ(convert_button()->objectName(), QStringLiteral("primary"));
  // The tooltip counts checked files, so it reads 0 before any scan.
  EXPECT_EQ(convert_button()->toolTip(), QStringLiteral("Save corrected copies of 0 checked files"));

  EXPECT_EQ(table()->columnCount(), 3);
  // Column 2 holds each file's outcome text, the cell the special-files test reads; it starts
  // hidden.
  EXPECT_TRUE(table()->isColumnHidden(2));
  EXPECT_EQ(table()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  EXPECT_EQ(table()->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
  EXPECT_EQ(table()->columnWidth(0), 200);
  EXPECT_EQ(table()->verticalHeader()->defaultSectionSize(), 38);
  EXPECT_EQ(table()->horizontalHeaderItem(0)->toolTip(),
            QStringLiteral("Drag the right edge to resize the filename column"));
  EXPECT_EQ(select_all()->checkState(), Qt::Unchecked);
  // Tristate lets the header box show a partial selection.
  EXPECT_TRUE(select_all()->isTristate());

  EXPECT_EQ(file_count()->text(), QStringLiteral("0 files"));
  EXPECT_EQ(strength_label()->text(), QStringLiteral("100%"));
  EXPECT_EQ(recovery_label()->text(), QStringLiteral("Off"));
  EXPECT_EQ(contrast_label()->text(), QStringLiteral("0"));
  EXPECT_EQ(strength()->value(), 100);
  EXPECT_TRUE(strength()->hasTracking());
  // Without tracking, Qt emits valueChanged for recovery and contrast only when the handle is
  // released, while strength updates on every move.
  EXPECT_FALSE(recovery()->hasTracking());
  EXPECT_FALSE(contrast()->hasTracking());
  EXPECT_EQ(contrast()->minimum(), -100);
  EXPECT_EQ(status()->text(), QStringLiteral("Originals stay untouched. Corrected copies are saved separately."));
  EXPECT_EQ(before()->placeholder, QStringLiteral("Open a folder to get started"));
  EXPECT_EQ(after()->placeholder, QStringLiteral("Your corrected preview appears here"));
  EXPECT_EQ(preview_title()->text(), QStringLiteral("Preview"));
  EXPECT_EQ(profile_text()->text(), QStringLiteral("Select a photo or video to compare its colors."));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(w.worker(), nullptr);
}

// At 999 pixels wide the layout stacks all six parts in one column; at 1000 it becomes a
// two-column grid.
TEST_F(MainWindowTest, SwitchesToTheCompactArrangementBelowOneThousandPixels) {
  window->show();
  window->resize(999, 680);
  QGridLayout* grid = workspace_layout();
  // Layout changes follow the resize asynchronously, so the test waits until the preview title
  // reaches row 2, where only the compact arrangement puts it.
  TRY_TRUE(place_of(grid, preview_title()).row == 2);
  QWidget* order[] = {file_heading(), table(), preview_title(), image_area(), preview_controls(), selection_detail()};
  for (int row = 0; row < 6; ++row) {
    const GridPlace place = place_of(grid, order[row]);
    EXPECT_EQ(place.row, row);
    EXPECT_EQ(place.column, 0);
    EXPECT_EQ(place.alignment, Qt::Alignment());
  }
  EXPECT_EQ(table()->minimumHeight(), 150);
  EXPECT_EQ(table()->maximumHeight(), 190);
  // In the compact arrangement nothing sits in column 1, so it gets no stretch.
  EXPECT_EQ(grid->columnStretch(1), 0);

  // 1000 is the first width that gives the wide arrangement; waiting for the preview title to move
  // to column 1 shows the switch happened.
  window->resize(1000, 680);
  TRY_TRUE(place_of(grid, preview_title()).column == 1);
  EXPECT_EQ(place_of(grid, file_heading()).alignment, Qt::AlignBottom);
  EXPECT_EQ(place_of(grid, selection_detail()).alignment, Qt::AlignTop);
  // Wide grid: headings in row 0, table and image area in row 1, selection detail and preview
  // controls in row 2.
  const std::pair<QWidget*, std::pair<int, int>> wide[] = {
      {file_heading(), {0, 0}}, {preview_title(), {0, 1}},    {table(), {1, 0}},
      {image_area(), {1, 1}},   {selection_detail(), {2, 0}}, {preview_controls(), {2, 1}}};
  for (const auto& [widget, cell] : wide) {
    const GridPlace place = place_of(grid, widget);
    EXPECT_EQ(std::pair(place.row, place.column), cell) << widget->metaObject()->className();
  }
  EXPECT_EQ(table()->minimumHeight(), 180);
  EXPECT_EQ(table()->maximumHeight(), 300);
  // A 1 to 3 column stretch gives the preview side three quarters of the spare width.
  EXPECT_EQ(grid->columnStretch(0), 1);
  EXPECT_EQ(grid->columnStretch(1), 3);
}

// Maps both widgets' bottom edges into window coordinates and expects them within one pixel of
// each other.
TEST_F(MainWindowTest, WideArrangementLinesUpTheTableAndTheImageArea) {
  window->show();
  TRY_TRUE(table()->isVisible() && image_area()->height() > 0);
  // One more event pass lets any layout change queued by the first show settle before measuring.
  QApplication::processEvents();
  const int table_bottom = table()->mapTo(window.get(), QPoint(0, table()->height())).y();
  const int image_bottom = image_area()->mapTo(window.get(), QPoint(0, image_area()->height())).y();
  EXPECT_LE(std::abs(table_bottom - image_bottom), 1);
  EXPECT_LE(image_area()->height(), 300);
}

// Each title and value label has a fixed width (minimum equals maximum) shared by all three rows,
// so the sliders start at the same x; value labels fit "+150%" with 4 pixels to spare.
TEST_F(MainWindowTest, SliderRowsShareTitleAndValueWidths) {
  window->show();
  QLabel* titles[] = {strength_title(), recovery_title(), contrast_title()};
  QLabel* values[] = {strength_label(), recovery_label(), contrast_label()};
  for (QLabel* title : titles) {
    EXPECT_EQ(title->minimumWidth(), title->maximumWidth());
    EXPECT_EQ(title->width(), titles[0]->width());
    EXPECT_GE(title->width(), 100);
  }
  for (QLabel* value : values) {
    EXPECT_EQ(value->minimumWidth(), value->maximumWidth());
    EXPECT_EQ(value->width(), values[0]->width());
    EXPECT_GE(value->width(), 48);
    EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(QStringLiteral("+150%")) + 4);
  }
  EXPECT_EQ(strength()->x(), recovery()->x());
  EXPECT_EQ(strength()->x(), contrast()->x());
  EXPECT_EQ(strength()->width(), contrast()->width());
}

// The gate holds the job before its first progress call until the test has connected its
// recorders, so no signal can be missed. Progress fractions 0, 0.5 and 1.0 are sent; the overall
// bar ends at 1000 for a fraction of 1.0.
TEST_F(MainWindowTest, AJobThatReturnsDeliversItsProgressThenItsRecordThenFinished) {
  QSemaphore* g = &gate;
  window->start(JobKind::Convert, [g](const CancelToken&, const JobProgress& progress) {
    g->acquire();
    for (int i = 0; i < 3; ++i)
      progress(BatchEvent{0, i / 2.0, 1, "Correcting photo", FileStatus::Working, "/tmp/out"});
    BatchReport report;
    report.output = "/tmp/out";
    report.status = BatchStatus::Completed;
    return report;
  });
  // start creates the worker at once; it is reset to null only after the job ends.
  ASSERT_NE(window->worker(), nullptr);
  QStringList order;
  Worker* worker = window->worker();
  QObject::connect(worker, &Worker::progress, window.get(), [&] { order << "progress"; });
  QObject::connect(worker, &Worker::result, window.get(), [&] { order << "result"; });
  QObject::connect(worker, &Worker::error, window.get(), [&] { order << "error"; });
  QObject::connect(worker, &QThread::finished, window.get(), [&] { order << "finished"; });
  // The window is not shown, so isVisibleTo tests the widget's own visibility rather than being
  // false for every widget.
  EXPECT_TRUE(cancel_button()->isVisibleTo(window.get()));
  EXPECT_TRUE(overall()->isVisibleTo(window.get()));
  EXPECT_TRUE(convert_button()->isHidden());
  EXPECT_FALSE(browse_button()->isEnabled());
  gate.release();
  wait_idle();
  // Every progress arrives before the result, and the result before the thread's finished signal.
  EXPECT_EQ(order, QStringList({"progress", "progress", "progress", "result", "finished"}));
  EXPECT_EQ(status()->text(), QStringLiteral("Finished · 0 saved · 0 failed"));
  EXPECT_EQ(batch()->output(), std::filesystem::path("/tmp/out"));
  EXPECT_EQ(overall()->value(), 1000);
  EXPECT_TRUE(cancel_button()->isHidden());
  EXPECT_TRUE(browse_button()->isEnabled());
}

// While the job is held at the gate, the cancel click sets its token; after release, check_cancel
// turns the run into a CancelledResult instead of the ScanResult the lambda would return.
TEST_F(MainWindowTest, CancellingAScanShowsCancellingThenCancelled) {
  QSemaphore* g = &gate;
  window->start(JobKind::Scan, [g](const CancelToken& cancel, const JobProgress&) -> JobResult {
    g->acquire();
    check_cancel(cancel);
    return ScanResult{};
  });
  QSignalSpy results(window->worker(), &Worker::result);
  // A maximum of 0 makes the progress bar a busy indicator; afterwards it goes back to a 0 to 1000
  // range.
  EXPECT_EQ(file_progress()->maximum(), 0);  // busy indicator
  EXPECT_TRUE(cancel_button()->isEnabled());
  QTest::mouseClick(cancel_button(), Qt::LeftButton);
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelling… completed files will be kept."));
  EXPECT_FALSE(cancel_button()->isEnabled());
  gate.release();
  wait_idle();
  ASSERT_EQ(results.count(), 1);
  EXPECT_TRUE(std::holds_alternative<CancelledResult>(results.at(0).at(0).value<JobResult>()));
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelled."));
  EXPECT_EQ(file_progress()->maximum(), 1000);
  // A cancelled scan loads no folder, so the workspace stays dimmed.
  EXPECT_FALSE(file_list()->folder().has_value());
  EXPECT_FALSE(workspace()->isEnabled());
}

// Each case throws its message from a scan job. The box shows the whole message; the detail line
// shows its first line, cut to 180 characters for the 200-character line, ended at a Unicode line
// separator, and hidden when empty.
TEST_F(MainWindowTest, AFailedJobShowsItsFirstLineAndTheWholeMessageInABox) {
  const QString long_line = QString(200, QLatin1Char('x'));
  struct Case {
    QString message;
    QString detail;
  } cases[] = {
      {long_line + QStringLiteral("\nsecond line\nthird"), QString(180, QLatin1Char('x'))},
      {QStringLiteral("Select an existing folder."), QStringLiteral("Select an existing folder.")},
      {QStringLiteral("first\u2028second"), QStringLiteral("first")},
      {QString(), QString()},
  };
  for (const Case& c : cases) {
    // A new watcher per case makes each case expect exactly one box of its own.
    MessageBoxWatcher boxes;
    QSemaphore* g = &gate;
    const std::string text = c.message.toStdString();
    window->start(JobKind::Scan, [g, text](const CancelToken&, const JobProgress&) -> JobResult {
      g->acquire();
      throw std::runtime_error(text);
    });
    QSignalSpy errors(window->worker(), &Worker::error);
    QSignalSpy results(window->worker(), &Worker::result);
    gate.release();
    wait_idle();
    TRY_TRUE(boxes.texts.size() == 1);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(results.count(), 0);
    EXPECT_EQ(status()->text(), QStringLiteral("Could not complete this operation."));
    EXPECT_EQ(progress_detail()->text(), c.detail);
    EXPECT_EQ(progress_detail()->isHidden(), c.detail.isEmpty());
    EXPECT_EQ(boxes.texts.at(0), c.message);
    EXPECT_EQ(boxes.titles.at(0), QString::fromUtf8(APP_NAME));
  }
}

// close returns false and the window stays visible while the scan waits at the gate, cancelled;
// once the job ends, the window closes itself and drops the worker.
TEST_F(MainWindowTest, ClosingDuringAScanWaitsForTheJobAndThenCloses) {
  window->show();
  QSemaphore* g = &gate;
  window->start(JobKind::Scan, [g](const CancelToken& cancel, const JobProgress&) -> JobResult {
    g->acquire();
    check_cancel(cancel);
    return ScanResult{};
  });
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelling… completed files will be kept."));
  gate.release();
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(window->worker(), nullptr);
  EXPECT_EQ(status()->text(), QStringLiteral("Cancelled."));
}

// A preview close shows no cancelling text: the status stays as it was before and after, and only
// the cursor override is removed.
TEST_F(MainWindowTest, ClosingDuringAPreviewRemovesTheHourglassAndChangesNoStatus) {
  window->show();
  const QString before = status()->text();
  QSemaphore* g = &gate;
  window->start(JobKind::Preview, [g](const CancelToken& cancel, const JobProgress&) -> JobResult {
    g->acquire();
    check_cancel(cancel);
    return CancelledResult{};
  });
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(status()->text(), before);
  gate.release();
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(status()->text(), before);
}

// Runs two previews in turn; an empty override stack after each run shows the hourglass was pushed
// once and popped once, even with extra update_controls calls during the job.
TEST_F(MainWindowTest, TheHourglassIsInstalledOncePerPreviewAndRemovedAfterIt) {
  for (int run = 0; run < 2; ++run) {
    QSemaphore* g = &gate;
    window->start(JobKind::Preview, [g](const CancelToken&, const JobProgress& progress) -> JobResult {
      g->acquire();
      progress(PreviewProgress{0.5, QStringLiteral("Assessing sampled frames")});
      throw std::runtime_error("Unsupported file.");
    });
    const QCursor* cursor = QApplication::overrideCursor();
    ASSERT_NE(cursor, nullptr);
    // The cursor is 24 by 32 logical pixels at ratio 2, hence a 48 by 64 pixmap.
    EXPECT_EQ(cursor->hotSpot(), QPoint(12, 16));
    EXPECT_EQ(cursor->pixmap().size(), QSize(48, 64));
    // Further updates while the same job runs push nothing more.
    window->update_controls();
    window->update_controls();
    // A preview shows no cancel button or file progress, and Convert stays visible.
    EXPECT_TRUE(cancel_button()->isHidden());
    EXPECT_TRUE(file_progress()->isHidden());
    EXPECT_FALSE(convert_button()->isHidden());
    gate.release();
    wait_idle();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A preview failure shows no box and says so in the preview texts.
    EXPECT_EQ(status()->text(), QStringLiteral("Preview unavailable."));
    EXPECT_EQ(warning()->text(), QStringLiteral("Unsupported file."));
  }
}

// The token is set before the job is released, so its failure counts as overtaken: the status,
// warning and preview failure flag keep their previous values.
TEST_F(MainWindowTest, AnOvertakenPreviewResultIsDropped) {
  window->show();
  const QString status_before = status()->text();
  QSemaphore* g = &gate;
  window->start(JobKind::Preview, [g](const CancelToken&, const JobProgress&) -> JobResult {
    g->acquire();
    throw std::runtime_error("stale failure");
  });
  window->worker()->cancel.set();
  gate.release();
  wait_idle();
  EXPECT_EQ(status()->text(), status_before);
  EXPECT_TRUE(warning()->isHidden());
  EXPECT_FALSE(preview()->failed());
}

// 720 by 480 fitted inside 8-pixel margins: height 190 - 16 = 174, width 720 × 174 / 480 = 261, x
// = (380 - 261) / 2 = 59 after rounding down, y = 8. The painted box against the panel background
// matches, so nothing else is drawn.
TEST(ImagePanel, DrawsA720By480ImageAt261By174CentredInA380By190Panel) {
  ImagePanel panel(QStringLiteral("Open a folder to get started"));
  panel.resize(380, 190);
  Image8 white(720, 480);
  std::fill(white.data.begin(), white.data.end(), std::uint8_t{255});
  panel.set_array(white);
  EXPECT_EQ(panel.image_rect(), QRect(59, 8, 261, 174));
  const QImage shot = panel.grab().toImage();
  EXPECT_EQ(painted_box(shot, QColor(0x20, 0x2b, 0x2d)), QRect(59, 8, 261, 174));
  EXPECT_EQ(panel.placeholder, QStringLiteral("Open a folder to get started"));
}

// clear_image drops the stored image and replaces the constructor's placeholder with its own text,
// drawn within the 8-pixel margins, wrapped onto several lines and centred within 3 pixels of (65,
// 80).
TEST(ImagePanel, WithoutAnImageShowsItsPlaceholderCentredAndWrapped) {
  ImagePanel panel(QStringLiteral("Your corrected preview appears here"));
  panel.resize(130, 160);
  Image8 image(4, 4);
  panel.set_array(image);
  panel.clear_image();
  EXPECT_EQ(panel.placeholder, QStringLiteral("Select a file to preview"));
  EXPECT_FALSE(panel.original.has_value());
  const QRect box = painted_box(panel.grab().toImage(), QColor(0x20, 0x2b, 0x2d));
  ASSERT_FALSE(box.isEmpty());
  EXPECT_GE(box.top(), 8);
  EXPECT_LE(box.right(), 130 - 8);
  EXPECT_GT(box.height(), panel.fontMetrics().height());  // wrapped onto more than one line
  EXPECT_NEAR(box.center().x(), 65, 3);
  EXPECT_NEAR(box.center().y(), 80, 3);
}

// The 2 by 1 samples are freed before reading the panel's copy; pixel 1 is bytes 40, 50, 60, so
// the panel kept its own copy of the data.
TEST(ImagePanel, KeepsNoReferenceToTheCallersSamples) {
  ImagePanel panel{QString()};
  auto image = std::make_unique<Image8>(2, 1);
  image->data = {10, 20, 30, 40, 50, 60};
  panel.set_array(*image);
  image.reset();
  const QImage kept = panel.original->toImage();
  EXPECT_EQ(kept.pixelColor(1, 0), QColor(40, 50, 60));
}

// Sample points are in device pixels of the 48 by 64 pixmap, twice the 24 by 32 logical size.
TEST(HourglassCursor, IsDrawnAt24By32WithItsHotSpotInTheNeck) {
  const QCursor cursor = hourglass_cursor();
  EXPECT_EQ(cursor.hotSpot(), QPoint(12, 16));
  const QPixmap pixmap = cursor.pixmap();
  EXPECT_EQ(pixmap.size(), QSize(48, 64));
  EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
  const QImage image = pixmap.toImage();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                               // transparent canvas
  EXPECT_EQ(image.pixelColor(8, 8).rgb(), QColor(0x17, 0x2b, 0x2b).rgb());    // top cap
  EXPECT_EQ(image.pixelColor(24, 22).rgb(), QColor(0xbf, 0x8c, 0x41).rgb());  // upper sand
  EXPECT_EQ(image.pixelColor(24, 44).rgb(), QColor(0xbf, 0x8c, 0x41).rgb());  // lower sand
  EXPECT_EQ(image.pixelColor(14, 42).rgb(), QColor(0xff, 0xfd, 0xf4).rgb());  // glass
}

// From partial, a click goes to Unchecked; the clicked argument is true only when the click leaves
// the box Checked.
TEST(SelectAllCheckBox, AClickOnlyMovesBetweenCheckedAndUnchecked) {
  SelectAllCheckBox box(QStringLiteral("All files"));
  box.setTristate(true);
  QSignalSpy clicks(&box, &QCheckBox::clicked);
  const std::pair<Qt::CheckState, Qt::CheckState> steps[] = {
      {Qt::Unchecked, Qt::Checked}, {Qt::Checked, Qt::Unchecked}, {Qt::PartiallyChecked, Qt::Unchecked}};
  for (const auto& [from, to] : steps) {
    box.setCheckState(from);
    box.click();
    EXPECT_EQ(box.checkState(), to);
    EXPECT_EQ(clicks.takeLast().at(0).toBool(), to == Qt::Checked);
  }
}

// first_line stops at any of these line breaks but not at a tab, and its limit counts code points:
// each character outside the Basic Multilingual Plane is two UTF-16 units, so a limit of 2 keeps
// two of them, four units.
TEST(FirstLine, EndsAtAnyLineBreakAndCountsCodePoints) {
  const struct {
    QString text;
    int limit;
    QString expected;
  } cases[] = {
      {QStringLiteral("a\nb"), 10, QStringLiteral("a")},
      {QStringLiteral("a\r\nb"), 10, QStringLiteral("a")},
      {QStringLiteral("a\vb"), 10, QStringLiteral("a")},
      {QStringLiteral("a\fb"), 10, QStringLiteral("a")},
      {QStringLiteral("a\x1c"
                      "b"),
       10, QStringLiteral("a")},
      {QStringLiteral("a\x1e"
                      "b"),
       10, QStringLiteral("a")},
      {QStringLiteral("a\u0085b"), 10, QStringLiteral("a")},
      {QStringLiteral("a\u2029b"), 10, QStringLiteral("a")},
      {QStringLiteral("a\tb"), 10, QStringLiteral("a\tb")},
      {QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
      {QStringLiteral("\U0001F420\U0001F420\U0001F420"), 2, QStringLiteral("\U0001F420\U0001F420")},
      {QString(), 5, QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line(c.text, c.limit), c.expected) << c.text.toStdString();
}

// label sets an object name and word wrap only when given a name; section returns a frame with its
// layout already installed, which the caller then owns; divider is fixed at one pixel high.
TEST(WindowParts, LabelSectionAndDividerFollowTheirContracts) {
  std::unique_ptr<QLabel> muted(label(QStringLiteral("x"), QStringLiteral("muted")));
  EXPECT_EQ(muted->objectName(), QStringLiteral("muted"));
  EXPECT_TRUE(muted->wordWrap());
  std::unique_ptr<QLabel> plain(label(QStringLiteral("y")));
  EXPECT_TRUE(plain->objectName().isEmpty());
  EXPECT_FALSE(plain->wordWrap());
  auto [frame, layout] = section();
  std::unique_ptr<QFrame> owner(frame);
  EXPECT_EQ(frame->layout(), layout);
  EXPECT_EQ(layout->spacing(), 12);
  EXPECT_EQ(layout->contentsMargins(), QMargins());
  std::unique_ptr<QFrame> rule(divider());
  EXPECT_EQ(rule->objectName(), QStringLiteral("divider"));
  EXPECT_EQ(rule->maximumHeight(), 1);
  EXPECT_EQ(rule->minimumHeight(), 1);
}

}  // namespace
}  // namespace fathomly::testing
