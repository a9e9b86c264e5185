#include "app/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/qt_paths.h"
#include "branding/assets.h"
#include "branding/branding.h"
#include "media/media_kind.h"

namespace fathomly {
namespace {

QString raw_tooltip() {
  QStringList names;
  for (const auto& suffix : RAW_EXTENSIONS) names << QString::fromStdString(suffix).mid(1).toUpper();
  names.sort(Qt::CaseSensitive);
  return QStringLiteral("Photos, videos and RAW (") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

struct SliderRow {
  QLabel* title;
  QSlider* slider;
  QLabel* value;
};

SliderRow slider_row(QVBoxLayout* parent, const QString& title, int minimum, int maximum, int initial, bool tracking,
                     const QString& accessible, const QString& tooltip, const QString& text) {
  auto* row = new QHBoxLayout;
  auto* title_label = label(title);
  title_label->setMinimumWidth(100);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(minimum, maximum);
  slider->setValue(initial);
  slider->setTracking(tracking);
  slider->setAccessibleName(accessible);
  slider->setToolTip(tooltip);
  auto* value_label = label(text);
  value_label->setMinimumWidth(40);
  row->addWidget(title_label);
  row->addWidget(slider, 1);
  row->addWidget(value_label);
  parent->addLayout(row);
  return {title_label, slider, value_label};
}

}  // namespace

MainWindow::MainWindow(QSettings* store, QWidget* parent) : QMainWindow(parent) {
  // 1. State.
  settings = store ? store : new QSettings(QStringLiteral("Fathomly"), QString::fromUtf8(APP_NAME), this);
  _preview_cursor = hourglass_cursor();

  // 2. Window.
  setWindowTitle(QString::fromUtf8(APP_NAME));
  setWindowIcon(app_icon());
  resize(1240, 680);
  setMinimumSize(760, 520);

  // 3. Scrolling page.
  scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("root"));
  auto* page = new QVBoxLayout(root);
  page->setSizeConstraint(QLayout::SetMinimumSize);
  page->setContentsMargins(26, 22, 26, 18);
  page->setSpacing(16);

  // 4. Header.
  auto* header = new QFrame;
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(12);
  logo = new QLabel;
  logo->setAccessibleName(QString::fromUtf8(APP_NAME) + QStringLiteral(" logo"));
  logo->setFixedSize(40, 40);
  QPixmap logo_pixmap(to_qstring(ASSETS / "logo.png"));
  if (!logo_pixmap.isNull()) {
    logo_pixmap = logo_pixmap.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo_pixmap.setDevicePixelRatio(2.0);
    logo->setPixmap(logo_pixmap);
  }
  header_layout->addWidget(logo, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  titles->addWidget(label(QString::fromUtf8(APP_NAME), QStringLiteral("title")));
  auto* subtitle = label(QStringLiteral("Underwater photo & video"), QStringLiteral("subtitle"));
  subtitle->setWordWrap(true);
  titles->addWidget(subtitle);
  header_layout->addLayout(titles, 1);
  page->addWidget(header);

  // 5.
  page->addWidget(divider());

  // 6. Folder row.
  auto* folder_row = new QHBoxLayout;
  folder_row->setSpacing(16);
  browse_button = new QPushButton(QStringLiteral("Open folder…"));
  browse_button->setToolTip(raw_tooltip());
  path = new QLineEdit;
  path->setReadOnly(true);
  path->setAccessibleName(QStringLiteral("Selected folder"));
  path->setPlaceholderText(QStringLiteral("No folder selected"));
  recursive = new QCheckBox(QStringLiteral("Include subfolders"));
  recursive->setChecked(false);
  folder_row->addWidget(browse_button);
  folder_row->addWidget(path, 1);
  folder_row->addWidget(recursive);
  page->addLayout(folder_row);

  // 7. Workspace.
  workspace = new QWidget;
  workspace_opacity = new QGraphicsOpacityEffect(workspace);
  workspace->setGraphicsEffect(workspace_opacity);
  workspace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  workspace_layout = new QGridLayout(workspace);
  workspace_layout->setContentsMargins(0, 0, 0, 0);
  workspace_layout->setHorizontalSpacing(24);
  workspace_layout->setVerticalSpacing(12);

  // 7.1 File heading.
  file_heading = new QWidget;
  auto* heading_layout = new QHBoxLayout(file_heading);
  heading_layout->setContentsMargins(8, 0, 0, 0);
  select_all = new SelectAllCheckBox(QStringLiteral("All files"));
  select_all->setTristate(true);
  select_all->setAccessibleName(QStringLiteral("Select or deselect all files"));
  select_all->setToolTip(QStringLiteral("Check all files, or uncheck to deselect everything"));
  select_all->setCheckState(Qt::Unchecked);
  file_count = label(QStringLiteral("0 files"), QStringLiteral("section"));
  file_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  heading_layout->addWidget(select_all);
  heading_layout->addWidget(file_count, 1);

  // 7.2 Table.
  table = new QTableWidget(0, 3);
  table->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Type"), QStringLiteral("Status")});
  table->verticalHeader()->setVisible(false);
  table->verticalHeader()->setDefaultSectionSize(38);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  // File names differ mostly at their end: elide their middle, by character.
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideMiddle);
  auto* header_view = table->horizontalHeader();
  header_view->setSectionResizeMode(0, QHeaderView::Interactive);
  table->setColumnWidth(0, 200);
  header_view->setMinimumSectionSize(45);
  table->horizontalHeaderItem(0)->setToolTip(QStringLiteral("Drag the right edge to resize the filename column"));
  header_view->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header_view->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  table->setColumnHidden(2, true);
  connect(header_view, &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (index == 0 && !_fitting_columns) _file_column_width = size;
  });
  table->viewport()->installEventFilter(this);

  // 7.3 - 7.4
  selection_detail = label(QString(), QStringLiteral("muted"));
  selection_detail->setWordWrap(true);
  selection_detail->setMaximumHeight(90);
  selection_detail->hide();
  preview_title = label(QStringLiteral("Preview"), QStringLiteral("section"));
  preview_title->setMinimumWidth(0);
  preview_title->setWordWrap(true);

  // 7.5 Image area.
  image_area = new QFrame;
  image_area->setObjectName(QStringLiteral("canvas"));
  image_area->setMaximumHeight(300);
  auto* canvas_layout = new QHBoxLayout(image_area);
  canvas_layout->setContentsMargins(16, 14, 16, 14);
  canvas_layout->setSpacing(18);
  before = new ImagePanel(QStringLiteral("Open a folder to get started"));
  after = new ImagePanel(QStringLiteral("Your corrected preview appears here"));
  for (auto [caption, panel] : {std::pair{QStringLiteral("Original"), before}, {QStringLiteral("Corrected"), after}}) {
    auto* column = new QVBoxLayout;
    column->addWidget(label(caption, QStringLiteral("canvasLabel")));
    column->addWidget(panel, 1);
    canvas_layout->addLayout(column, 1);
  }

  // 7.6 Preview controls.
  QVBoxLayout* controls = nullptr;
  std::tie(preview_controls, controls) = section();
  controls->setSpacing(6);
  profile_text = label(QStringLiteral("Select a photo or video to compare its colors."), QStringLiteral("muted"));
  profile_text->setWordWrap(true);
  controls->addWidget(profile_text);
  warning = label(QString());
  warning->setWordWrap(true);
  warning->setStyleSheet(QStringLiteral("color: #95621c; font-size: 12px;"));
  warning->hide();
  controls->addWidget(warning);
  const auto strength_row = slider_row(
      controls, QStringLiteral("Strength"), 0, 150, 100, true, QStringLiteral("Correction strength"),
      QStringLiteral("100% uses automatic color correction. 0% disables color correction and recovery. Contrast "
                     "remains independent."),
      QStringLiteral("100%"));
  const auto recovery_row = slider_row(
      controls, QStringLiteral("Color recovery"), 0, 100, 0, false, QStringLiteral("Color recovery"),
      QStringLiteral("Estimates missing warmth using surviving colors. Off preserves the existing correction. "
                     "Strength 0 disables color recovery."),
      QStringLiteral("Off"));
  const auto contrast_row = slider_row(
      controls, QStringLiteral("Contrast"), -100, 100, 0, false, QStringLiteral("Contrast"),
      QStringLiteral("0 leaves contrast unchanged. Move left for softer contrast or right for stronger contrast. "
                     "Applies to all checked files, independently of Strength."),
      QStringLiteral("0"));
  strength_title = strength_row.title;
  strength = strength_row.slider;
  strength_label = strength_row.value;
  recovery_title = recovery_row.title;
  recovery = recovery_row.slider;
  recovery_label = recovery_row.value;
  contrast_title = contrast_row.title;
  contrast = contrast_row.slider;
  contrast_label = contrast_row.value;
  controls->addWidget(
      label(QStringLiteral("Recovery estimates color · Save files exports checked files"), QStringLiteral("muted")));

  // Equal title and value widths, so that the three sliders line up.
  const QLabel* titles_of_rows[] = {strength_title, recovery_title, contrast_title};
  const QLabel* values_of_rows[] = {strength_label, recovery_label, contrast_label};
  for (auto* widget : titles_of_rows) widget->ensurePolished();
  for (auto* widget : values_of_rows) widget->ensurePolished();
  int title_width = 100;
  for (auto* widget : titles_of_rows) title_width = std::max(title_width, widget->sizeHint().width());
  int value_width = 48;
  for (auto* widget : values_of_rows)
    value_width = std::max(value_width, widget->fontMetrics().horizontalAdvance(QStringLiteral("+150%")) + 4);
  for (auto* widget : {strength_title, recovery_title, contrast_title}) widget->setFixedWidth(title_width);
  for (auto* widget : {strength_label, recovery_label, contrast_label}) widget->setFixedWidth(value_width);

  // 8. Arrangement.
  page->addWidget(workspace);
  page->addStretch(1);
  _compact_workspace.reset();
  layout_workspace();

  // 9.
  page->addWidget(divider());

  // 10. Progress section.
  auto [progress_frame, progress_layout] = section();
  progress_layout->setSpacing(6);
  auto* bottom = new QHBoxLayout;
  status = label(QStringLiteral("Originals stay untouched. Corrected copies are saved separately."),
                 QStringLiteral("muted"));
  status->setWordWrap(true);
  bottom->addWidget(status, 1);
  open_button = new QPushButton(QStringLiteral("View saved files ↗"));
  open_button->setObjectName(QStringLiteral("textAction"));
  bottom->addWidget(open_button);
  cancel_button = new QPushButton(QStringLiteral("Cancel"));
  bottom->addWidget(cancel_button);
  convert_button = new QPushButton(QStringLiteral("Save files"));
  convert_button->setObjectName(QStringLiteral("primary"));
  bottom->addWidget(convert_button);
  progress_layout->addLayout(bottom);
  progress_detail = label(QString(), QStringLiteral("muted"));
  progress_layout->addWidget(progress_detail);
  file_progress = new QProgressBar;
  file_progress->setTextVisible(false);
  file_progress->setRange(0, 1000);
  file_progress->setFixedHeight(3);
  file_progress->setAccessibleName(QStringLiteral("Current file progress"));
  progress_layout->addWidget(file_progress);
  overall = new QProgressBar;
  overall->setTextVisible(false);
  overall->setRange(0, 1000);
  overall->setFixedHeight(4);
  overall->setAccessibleName(QStringLiteral("Overall progress"));
  progress_layout->addWidget(overall);
  page->addWidget(progress_frame);

  scroll->setWidget(root);
  setCentralWidget(scroll);

  connect(browse_button, &QPushButton::clicked, this, &MainWindow::browse);
  connect(recursive, &QCheckBox::toggled, this, &MainWindow::rescan);
  connect(select_all, &QCheckBox::clicked, this, &MainWindow::toggle_all);
  connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::selection_changed);
  connect(table, &QTableWidget::itemChanged, this, &MainWindow::file_check_changed);
  connect(strength, &QSlider::valueChanged, this, &MainWindow::strength_changed);
  connect(recovery, &QSlider::valueChanged, this, &MainWindow::recovery_changed);
  connect(contrast, &QSlider::valueChanged, this, &MainWindow::contrast_changed);
  connect(open_button, &QPushButton::clicked, this, &MainWindow::open_output);
  connect(cancel_button, &QPushButton::clicked, this, &MainWindow::cancel);
  connect(convert_button, &QPushButton::clicked, this, &MainWindow::convert);

  // 11. The dimmed, no-folder state.
  update_controls();
}

MainWindow::~MainWindow() {
  // Children outlive this body; keep their last signals away from a window
  // whose fields are already gone.
  QObject::disconnect(table, nullptr, this, nullptr);
  table->viewport()->removeEventFilter(this);
  // The window can be destroyed without a close event (for example by its
  // owner): stop the job and wait for it, since it uses the window's Engine.
  if (worker) {
    worker->cancel.set();
    worker->wait();
  }
  if (_has_preview_cursor) {
    QApplication::restoreOverrideCursor();
    _has_preview_cursor = false;
  }
}

void MainWindow::layout_workspace() {
  const bool compact = width() < 1000;
  if (_compact_workspace == compact) return;
  _compact_workspace = compact;
  for (QWidget* item : {file_heading, static_cast<QWidget*>(table), static_cast<QWidget*>(preview_title),
                        static_cast<QWidget*>(image_area), static_cast<QWidget*>(preview_controls),
                        static_cast<QWidget*>(selection_detail)})
    workspace_layout->removeWidget(item);
  table->setMinimumHeight(compact ? 150 : 180);
  table->setMaximumHeight(compact ? 190 : 300);
  workspace_layout->setColumnStretch(0, 1);
  workspace_layout->setColumnStretch(1, compact ? 0 : 3);
  if (compact) {
    workspace_layout->addWidget(file_heading, 0, 0);
    workspace_layout->addWidget(table, 1, 0);
    workspace_layout->addWidget(preview_title, 2, 0);
    workspace_layout->addWidget(image_area, 3, 0);
    workspace_layout->addWidget(preview_controls, 4, 0);
    workspace_layout->addWidget(selection_detail, 5, 0);
  } else {
    workspace_layout->addWidget(file_heading, 0, 0, Qt::AlignBottom);
    workspace_layout->addWidget(preview_title, 0, 1);
    workspace_layout->addWidget(table, 1, 0);
    workspace_layout->addWidget(image_area, 1, 1);
    workspace_layout->addWidget(selection_detail, 2, 0, Qt::AlignTop);
    workspace_layout->addWidget(preview_controls, 2, 1);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (table && watched == table->viewport() && event->type() == QEvent::Resize) fit_file_column();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (preview_controls) layout_workspace();  // the last of the workspace items to be made
}

void MainWindow::update_controls() {
  const bool is_busy = busy();
  const bool previewing = is_busy && job_is("preview");
  const bool loaded = folder.has_value();
  const bool refreshing = previewing && _refreshing_preview;
  const bool files_present = !files.empty();
  const auto count = static_cast<int>(checked_rows().size());
  const bool output_known = output.has_value();
  const bool token_set = is_busy && worker->cancel.is_set();

  // 1. Dimming, only when the loaded state changes.
  if (_folder_loaded != loaded) {
    _folder_loaded = loaded;
    workspace->setEnabled(loaded);
    workspace_opacity->setOpacity(loaded ? 1.0 : 0.4);
    workspace_opacity->setEnabled(!loaded);
    browse_button->setObjectName(loaded ? QString() : QStringLiteral("primary"));
    browse_button->style()->unpolish(browse_button);
    browse_button->style()->polish(browse_button);
  }

  // 2. The hourglass: pushed once when a preview starts, popped once after it.
  if (previewing && !_has_preview_cursor) {
    QApplication::setOverrideCursor(_preview_cursor);
    _has_preview_cursor = true;
  } else if (!previewing && _has_preview_cursor) {
    QApplication::restoreOverrideCursor();
    _has_preview_cursor = false;
  }

  // 3. Controls.
  browse_button->setEnabled(!is_busy);
  path->setEnabled(loaded && !is_busy);
  recursive->setEnabled(loaded && !is_busy);
  for (QSlider* slider : {strength, recovery, contrast}) slider->setEnabled(loaded && files_present && !is_busy);
  convert_button->setEnabled(!is_busy && count > 0);
  convert_button->setToolTip(QStringLiteral("Save corrected copies of %1 checked files").arg(count));
  convert_button->setVisible(!is_busy || previewing);
  cancel_button->setEnabled(is_busy && !token_set);
  cancel_button->setVisible(is_busy && !previewing);
  open_button->setEnabled(output_known);
  open_button->setVisible(loaded && output_known && (!is_busy || refreshing));
  file_progress->setVisible(is_busy && !previewing);
  overall->setVisible(is_busy && job_is("convert"));
  progress_detail->setVisible((!previewing || refreshing) && !progress_detail->text().isEmpty());
  table->setEnabled(loaded && (!is_busy || previewing));
  select_all->setEnabled(files_present && (!is_busy || previewing));
}

void MainWindow::start(const QString& job_mode, Job function) {
  mode = job_mode;
  worker = new Worker(std::move(function), this);
  connect(worker, &Worker::result, this, &MainWindow::result);
  connect(worker, &Worker::error, this, &MainWindow::error);
  connect(worker, &Worker::progress, this, &MainWindow::progress);
  connect(worker, &QThread::finished, this, &MainWindow::finished);
  file_progress->setRange(0, job_mode == QLatin1String("scan") ? 0 : 1000);
  update_controls();
  emit job_started(job_mode);
  worker->start();
}

void MainWindow::finished() {
  if (worker) {
    // finished is emitted just before the thread ends; wait for the end so
    // that the deferred deletion never meets a running thread.
    worker->wait();
    worker->deleteLater();
    worker = nullptr;
  }
  file_progress->setRange(0, 1000);
  update_controls();
  if (closing)
    close();
  else if (pending_preview)
    preview();
}

void MainWindow::cancel() {
  pending_preview.reset();
  if (!worker) return;
  worker->cancel.set();
  if (!job_is("preview")) status->setText(QStringLiteral("Cancelling… completed files will be kept."));
  update_controls();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (worker) {
    closing = true;
    cancel();
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::result(const QVariant& record) {
  if (job_is("preview") && (pending_preview || (worker && worker->cancel.is_set()))) return;
  if (is_cancelled(record)) {
    status->setText(QStringLiteral("Cancelled."));
    return;
  }
  if (job_is("scan") && holds<ScanResult>(record))
    scan_result(record.value<ScanResult>());
  else if (job_is("preview") && holds<PreviewResult>(record))
    preview_result(record.value<PreviewResult>());
  else if (job_is("convert") && holds<BatchReport>(record))
    convert_result(record.value<BatchReport>());
}

void MainWindow::error(const QString& message) {
  if (job_is("preview")) {
    preview_error(message);
    return;
  }
  status->setText(QStringLiteral("Could not complete this operation."));
  progress_detail->setText(first_line(message, 180));
  QMessageBox::warning(this, QString::fromUtf8(APP_NAME), message);
}

void MainWindow::progress(const QVariant& value) {
  if (holds<BatchEvent>(value)) batch_progress(value.value<BatchEvent>());
  // Preview pairs are not shown: the hourglass stands for them.
}

void MainWindow::clear_preview() {
  preview_data.reset();
  before->clear_image();
  after->clear_image();
  warning->hide();
  preview_title->setText(QStringLiteral("Preview"));
  profile_text->setText(QStringLiteral("Select a photo or video to compare its colors."));
}

}  // namespace fathomly
