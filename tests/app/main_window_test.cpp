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

struct GridPlace {
  int row = -1;
  int column = -1;
  Qt::Alignment alignment;
};

GridPlace place_of(QGridLayout* grid, QWidget* widget) {
  GridPlace place;
  const int index = grid->indexOf(widget);
  if (index < 0) return place;
  int row_span = 0;
  int column_span = 0;
  grid->getItemPosition(index, &place.row, &place.column, &row_span, &column_span);
  place.alignment = grid->itemAt(index)->alignment();
  return place;
}

// Bounding box of the pixels that differ from `background`.
QRect painted_box(const QImage& image, QColor background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() != background.rgb()) box |= QRect(x, y, 1, 1);
  return box;
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, StartsWithOnlyOpenFolderEnabledAndTheWorkspaceDimmed) {
  MainWindow& w = *window;
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8(APP_NAME));
  EXPECT_EQ(w.size(), QSize(1240, 680));
  EXPECT_EQ(w.minimumSize(), QSize(760, 520));
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(w.logo->accessibleName(), QStringLiteral("Fathomly logo"));
  EXPECT_EQ(w.logo->size(), QSize(40, 40));
  EXPECT_FALSE(w.logo->pixmap().isNull());
  EXPECT_EQ(w.logo->pixmap().devicePixelRatio(), 2.0);

  EXPECT_TRUE(w.browse_button->isEnabled());
  EXPECT_EQ(w.browse_button->objectName(), QStringLiteral("primary"));
  EXPECT_EQ(w.browse_button->text(), QStringLiteral("Open folder…"));
  EXPECT_EQ(w.browse_button->toolTip(),
            QStringLiteral("Photos, videos and RAW (3FR, ARW, CR2, CR3, CRW, DCR, DNG, FFF, IIQ, KDC, MOS, MRW, NEF, "
                           "NRW, ORF, PEF, RAF, RW2, RWL, SR2, SRF, SRW, X3F)"));
  for (QWidget* widget : std::initializer_list<QWidget*>{w.path, w.recursive, w.table, w.strength, w.recovery,
                                                         w.contrast, w.convert_button})
    EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
  EXPECT_TRUE(w.path->isReadOnly());
  EXPECT_EQ(w.path->placeholderText(), QStringLiteral("No folder selected"));
  EXPECT_FALSE(w.recursive->isChecked());

  EXPECT_FALSE(w.workspace->isEnabled());
  EXPECT_TRUE(w.workspace_opacity->isEnabled());
  EXPECT_DOUBLE_EQ(w.workspace_opacity->opacity(), 0.4);

  for (QWidget* widget : std::initializer_list<QWidget*>{w.cancel_button, w.open_button, w.file_progress, w.overall,
                                                         w.progress_detail, w.selection_detail, w.warning})
    EXPECT_TRUE(widget->isHidden()) << widget->metaObject()->className();
  EXPECT_FALSE(w.convert_button->isHidden());
  EXPECT_EQ(w.convert_button->objectName(), QStringLiteral("primary"));
  EXPECT_EQ(w.convert_button->toolTip(), QStringLiteral("Save corrected copies of 0 checked files"));

  EXPECT_EQ(w.table->columnCount(), 3);
  EXPECT_TRUE(w.table->isColumnHidden(2));
  EXPECT_EQ(w.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  EXPECT_EQ(w.table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
  EXPECT_EQ(w.table->columnWidth(0), 200);
  EXPECT_EQ(w.table->verticalHeader()->defaultSectionSize(), 38);
  EXPECT_EQ(w.table->horizontalHeaderItem(0)->toolTip(),
            QStringLiteral("Drag the right edge to resize the filename column"));
  EXPECT_EQ(w.select_all->checkState(), Qt::Unchecked);
  EXPECT_TRUE(w.select_all->isTristate());

  EXPECT_EQ(w.file_count->text(), QStringLiteral("0 files"));
  EXPECT_EQ(w.strength_label->text(), QStringLiteral("100%"));
  EXPECT_EQ(w.recovery_label->text(), QStringLiteral("Off"));
  EXPECT_EQ(w.contrast_label->text(), QStringLiteral("0"));
  EXPECT_EQ(w.strength->value(), 100);
  EXPECT_TRUE(w.strength->hasTracking());
  EXPECT_FALSE(w.recovery->hasTracking());
  EXPECT_FALSE(w.contrast->hasTracking());
  EXPECT_EQ(w.contrast->minimum(), -100);
  EXPECT_EQ(w.status->text(), QStringLiteral("Originals stay untouched. Corrected copies are saved separately."));
  EXPECT_EQ(w.before->placeholder, QStringLiteral("Open a folder to get started"));
  EXPECT_EQ(w.after->placeholder, QStringLiteral("Your corrected preview appears here"));
  EXPECT_EQ(w.preview_title->text(), QStringLiteral("Preview"));
  EXPECT_EQ(w.profile_text->text(), QStringLiteral("Select a photo or video to compare its colors."));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(w.worker, nullptr);
}

TEST_F(MainWindowTest, SwitchesToTheCompactArrangementBelowOneThousandPixels) {
  window->show();
  window->resize(999, 680);
  TRY_TRUE(window->_compact_workspace == true);
  QGridLayout* grid = window->workspace_layout;
  QWidget* order[] = {window->file_heading,     window->table,           window->preview_title, window->image_area,
                      window->preview_controls, window->selection_detail};
  for (int row = 0; row < 6; ++row) {
    const GridPlace place = place_of(grid, order[row]);
    EXPECT_EQ(place.row, row);
    EXPECT_EQ(place.column, 0);
    EXPECT_EQ(place.alignment, Qt::Alignment());
  }
  EXPECT_EQ(window->table->minimumHeight(), 150);
  EXPECT_EQ(window->table->maximumHeight(), 190);
  EXPECT_EQ(grid->columnStretch(1), 0);

  window->resize(1000, 680);
  TRY_TRUE(window->_compact_workspace == false);
  EXPECT_EQ(place_of(grid, window->file_heading).alignment, Qt::AlignBottom);
  EXPECT_EQ(place_of(grid, window->selection_detail).alignment, Qt::AlignTop);
  const std::pair<QWidget*, std::pair<int, int>> wide[] = {
      {window->file_heading, {0, 0}}, {window->preview_title, {0, 1}},    {window->table, {1, 0}},
      {window->image_area, {1, 1}},   {window->selection_detail, {2, 0}}, {window->preview_controls, {2, 1}}};
  for (const auto& [widget, cell] : wide) {
    const GridPlace place = place_of(grid, widget);
    EXPECT_EQ(std::pair(place.row, place.column), cell) << widget->metaObject()->className();
  }
  EXPECT_EQ(window->table->minimumHeight(), 180);
  EXPECT_EQ(window->table->maximumHeight(), 300);
  EXPECT_EQ(grid->columnStretch(0), 1);
  EXPECT_EQ(grid->columnStretch(1), 3);
}

TEST_F(MainWindowTest, WideArrangementLinesUpTheTableAndTheImageArea) {
  window->show();
  TRY_TRUE(window->table->isVisible() && window->image_area->height() > 0);
  QApplication::processEvents();
  const int table_bottom = window->table->mapTo(window.get(), QPoint(0, window->table->height())).y();
  const int image_bottom = window->image_area->mapTo(window.get(), QPoint(0, window->image_area->height())).y();
  EXPECT_LE(std::abs(table_bottom - image_bottom), 1);
  EXPECT_LE(window->image_area->height(), 300);
}

TEST_F(MainWindowTest, SliderRowsShareTitleAndValueWidths) {
  window->show();
  QLabel* titles[] = {window->strength_title, window->recovery_title, window->contrast_title};
  QLabel* values[] = {window->strength_label, window->recovery_label, window->contrast_label};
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
  EXPECT_EQ(window->strength->x(), window->recovery->x());
  EXPECT_EQ(window->strength->x(), window->contrast->x());
  EXPECT_EQ(window->strength->width(), window->contrast->width());
}

TEST_F(MainWindowTest, AJobThatReturnsDeliversItsProgressThenItsRecordThenFinished) {
  QSemaphore* g = &gate;
  window->start(QStringLiteral("convert"), [g](const CancelToken&, const JobProgress& progress) {
    g->acquire();
    for (int i = 0; i < 3; ++i)
      progress(QVariant::fromValue(BatchEvent{0, i / 2.0, 1, "Correcting photo", FileStatus::Working, "/tmp/out"}));
    BatchReport report;
    report.output = "/tmp/out";
    report.status = BatchStatus::Completed;
    return QVariant::fromValue(report);
  });
  ASSERT_NE(window->worker, nullptr);
  QStringList order;
  Worker* worker = window->worker;
  QObject::connect(worker, &Worker::progress, window.get(), [&] { order << "progress"; });
  QObject::connect(worker, &Worker::result, window.get(), [&] { order << "result"; });
  QObject::connect(worker, &Worker::error, window.get(), [&] { order << "error"; });
  QObject::connect(worker, &QThread::finished, window.get(), [&] { order << "finished"; });
  EXPECT_TRUE(window->cancel_button->isVisibleTo(window.get()));
  EXPECT_TRUE(window->overall->isVisibleTo(window.get()));
  EXPECT_TRUE(window->convert_button->isHidden());
  EXPECT_FALSE(window->browse_button->isEnabled());
  gate.release();
  wait_idle();
  EXPECT_EQ(order, QStringList({"progress", "progress", "progress", "result", "finished"}));
  EXPECT_EQ(window->status->text(), QStringLiteral("Finished · 0 saved · 0 failed"));
  EXPECT_EQ(window->output, std::filesystem::path("/tmp/out"));
  EXPECT_EQ(window->overall->value(), 1000);
  EXPECT_EQ(*window->mode, QStringLiteral("convert"));
  EXPECT_TRUE(window->cancel_button->isHidden());
  EXPECT_TRUE(window->browse_button->isEnabled());
}

TEST_F(MainWindowTest, CancellingAScanShowsCancellingThenCancelled) {
  QSemaphore* g = &gate;
  window->start(QStringLiteral("scan"), [g](const CancelToken& cancel, const JobProgress&) -> QVariant {
    g->acquire();
    check_cancel(cancel);
    return QVariant::fromValue(ScanResult{});
  });
  QSignalSpy results(window->worker, &Worker::result);
  EXPECT_EQ(window->file_progress->maximum(), 0);  // busy indicator
  EXPECT_TRUE(window->cancel_button->isEnabled());
  QTest::mouseClick(window->cancel_button, Qt::LeftButton);
  EXPECT_EQ(window->status->text(), QStringLiteral("Cancelling… completed files will be kept."));
  EXPECT_FALSE(window->cancel_button->isEnabled());
  gate.release();
  wait_idle();
  ASSERT_EQ(results.count(), 1);
  EXPECT_TRUE(is_cancelled(results.at(0).at(0).value<QVariant>()));
  EXPECT_EQ(window->status->text(), QStringLiteral("Cancelled."));
  EXPECT_EQ(window->file_progress->maximum(), 1000);
  EXPECT_FALSE(window->folder.has_value());
  EXPECT_FALSE(window->workspace->isEnabled());
}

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
    MessageBoxWatcher boxes;
    QSemaphore* g = &gate;
    const std::string text = c.message.toStdString();
    window->start(QStringLiteral("scan"), [g, text](const CancelToken&, const JobProgress&) -> QVariant {
      g->acquire();
      throw std::runtime_error(text);
    });
    QSignalSpy errors(window->worker, &Worker::error);
    QSignalSpy results(window->worker, &Worker::result);
    gate.release();
    wait_idle();
    TRY_TRUE(boxes.texts.size() == 1);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(results.count(), 0);
    EXPECT_EQ(window->status->text(), QStringLiteral("Could not complete this operation."));
    EXPECT_EQ(window->progress_detail->text(), c.detail);
    EXPECT_EQ(window->progress_detail->isHidden(), c.detail.isEmpty());
    EXPECT_EQ(boxes.texts.at(0), c.message);
    EXPECT_EQ(boxes.titles.at(0), QString::fromUtf8(APP_NAME));
  }
}

TEST_F(MainWindowTest, ClosingDuringAScanWaitsForTheJobAndThenCloses) {
  window->show();
  QSemaphore* g = &gate;
  window->start(QStringLiteral("scan"), [g](const CancelToken& cancel, const JobProgress&) -> QVariant {
    g->acquire();
    check_cancel(cancel);
    return QVariant::fromValue(ScanResult{});
  });
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->closing);
  EXPECT_EQ(window->status->text(), QStringLiteral("Cancelling… completed files will be kept."));
  gate.release();
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(window->worker, nullptr);
  EXPECT_EQ(window->status->text(), QStringLiteral("Cancelled."));
}

TEST_F(MainWindowTest, ClosingDuringAPreviewRemovesTheHourglassAndChangesNoStatus) {
  window->show();
  const QString before = window->status->text();
  QSemaphore* g = &gate;
  window->start(QStringLiteral("preview"), [g](const CancelToken& cancel, const JobProgress&) -> QVariant {
    g->acquire();
    check_cancel(cancel);
    return {};
  });
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->status->text(), before);
  gate.release();
  TRY_TRUE(!window->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(window->status->text(), before);
}

TEST_F(MainWindowTest, TheHourglassIsInstalledOncePerPreviewAndRemovedAfterIt) {
  for (int run = 0; run < 2; ++run) {
    QSemaphore* g = &gate;
    window->start(QStringLiteral("preview"), [g](const CancelToken&, const JobProgress& progress) -> QVariant {
      g->acquire();
      progress(QVariant::fromValue(PreviewProgress{0.5, QStringLiteral("Assessing sampled frames")}));
      throw std::runtime_error("Unsupported file.");
    });
    const QCursor* cursor = QApplication::overrideCursor();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->hotSpot(), QPoint(12, 16));
    EXPECT_EQ(cursor->pixmap().size(), QSize(48, 64));
    // Further updates while the same job runs push nothing more.
    window->update_controls();
    window->update_controls();
    EXPECT_TRUE(window->cancel_button->isHidden());
    EXPECT_TRUE(window->file_progress->isHidden());
    EXPECT_FALSE(window->convert_button->isHidden());
    gate.release();
    wait_idle();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A preview failure shows no box and says so in the preview texts.
    EXPECT_EQ(window->status->text(), QStringLiteral("Preview unavailable."));
    EXPECT_EQ(window->warning->text(), QStringLiteral("Unsupported file."));
  }
}

TEST_F(MainWindowTest, AnOvertakenPreviewResultIsDropped) {
  window->show();
  const QString status_before = window->status->text();
  QSemaphore* g = &gate;
  window->start(QStringLiteral("preview"), [g](const CancelToken&, const JobProgress&) -> QVariant {
    g->acquire();
    throw std::runtime_error("stale failure");
  });
  window->worker->cancel.set();
  gate.release();
  wait_idle();
  EXPECT_EQ(window->status->text(), status_before);
  EXPECT_TRUE(window->warning->isHidden());
  EXPECT_FALSE(window->_preview_failed);
}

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

TEST(ImagePanel, KeepsNoReferenceToTheCallersSamples) {
  ImagePanel panel{QString()};
  auto image = std::make_unique<Image8>(2, 1);
  image->data = {10, 20, 30, 40, 50, 60};
  panel.set_array(*image);
  image.reset();
  const QImage kept = panel.original->toImage();
  EXPECT_EQ(kept.pixelColor(1, 0), QColor(40, 50, 60));
}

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
