/*
 * Shows a file's original and corrected pictures side by side, an assessment line with an optional
 * warning, the Strength, Color recovery and Contrast sliders, the model check box and the Compare
 * and Save LUT buttons. Two pieces of state drive it: `pending_` holds the file waiting for a
 * preview, and `shown_` holds the last result on display. A slider or model change puts the shown
 * file back in waiting and emits preview_requested. The owner then takes the waiting file with
 * take_request and hands the job's outcome to show_result or show_failure. The loading timer,
 * `failed_` and `refreshing_` decide what the panels show in between.
 */
#include "app/preview_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/image_panel.h"
#include "app/qt_paths.h"
#include "app/widgets.h"
#include "base/media_kind.h"
#include "engine/engine.h"
#include "engine/words.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;

// The assessment line's text whenever no preview is on display, both at start and after clear().
const QString NO_PREVIEW_TEXT = QStringLiteral("Select a photo or video to compare its colors.");
// How long a preview may take before its panels say that it is loading: a
// quick preview never flashes the text.
constexpr int LOADING_DELAY_MS = 300;

QString file_name_of(const fs::path& file) { return to_qstring(file.filename()); }

// The value labels' texts: "100%"; "40%" or "Off"; "+35", "-20" or "0".
QString strength_text(int value) { return QStringLiteral("%1%").arg(value); }
QString recovery_text(int value) { return value == 0 ? QStringLiteral("Off") : QStringLiteral("%1%").arg(value); }
QString contrast_text(int value) { return value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value); }

// What slider_row hands back: the slider and value label are kept as members, and all three title
// and value labels are widened to equal sizes afterwards.
struct SliderRow {
  QLabel* title;
  QSlider* slider;
  QLabel* value;
};

// A title, a horizontal slider and a value label. The range and the initial
// value are set before anything is connected, so building calls no handler.
SliderRow slider_row(QVBoxLayout* parent, const char* part, const QString& title, int minimum, int maximum, int initial,
                     bool tracking, const QString& accessible, const QString& tooltip, const QString& text) {
  auto* row = new QHBoxLayout;
  auto* title_label = label(title);
  title_label->setMinimumWidth(100);
  auto* slider = new FocusSlider;
  name_part(slider, part);
  slider->setRange(minimum, maximum);
  slider->setValue(initial);
  // With tracking off, valueChanged arrives only when the handle is released. Strength tracks, so
  // every position reaches strength_changed.
  slider->setTracking(tracking);
  slider->setAccessibleName(accessible);
  slider->setToolTip(tooltip);
  auto* value_label = label(text);
  // Object names derive from `part`, so "recovery" gives "recovery_title" and "recovery_label".
  name_part(title_label, (std::string(part) + "_title").c_str());
  name_part(value_label, (std::string(part) + "_label").c_str());
  value_label->setMinimumWidth(40);
  row->addWidget(title_label);
  row->addWidget(slider, 1);
  row->addWidget(value_label);
  parent->addLayout(row);
  return {title_label, slider, value_label};
}

}  // namespace

// The title and the image area are not put into this frame's layout; the owner places them through
// title_part and image_part, so they can be arranged apart from the controls.
PreviewPanel::PreviewPanel(QWidget* parent) : QFrame(parent) {
  // The title.
  title_ = label(QStringLiteral("Preview"), QStringLiteral("section"));
  name_part(title_, "preview_title");
  title_->setMinimumWidth(0);
  title_->setWordWrap(true);

  // The image area.
  image_area_ = new QFrame;
  name_part(image_area_, "image_area");
  image_area_->setObjectName(QStringLiteral("canvas"));
  // Caps the picture pair at 300 pixels, so a tall window leaves the space to the controls.
  image_area_->setMaximumHeight(300);
  auto* canvas_layout = new QHBoxLayout(image_area_);
  canvas_layout->setContentsMargins(16, 14, 16, 14);
  canvas_layout->setSpacing(18);
  // The placeholders are what each side shows before any picture has been set.
  before_ = new ImagePanel(QStringLiteral("Open a folder to get started"));
  name_part(before_, "before");
  after_ = new ImagePanel(QStringLiteral("Your corrected preview appears here"));
  name_part(after_, "after");
  for (auto [caption, panel] :
       {std::pair{QStringLiteral("Original"), before_}, {QStringLiteral("Corrected"), after_}}) {
    auto* column = new QVBoxLayout;
    column->addWidget(label(caption, QStringLiteral("canvasLabel")));
    column->addWidget(panel, 1);
    canvas_layout->addLayout(column, 1);
  }

  // The assessment and the sliders: this frame, laid out as a section.
  name_part(this, "preview_controls");
  auto* controls = new QVBoxLayout(this);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(6);
  profile_text_ = label(NO_PREVIEW_TEXT, QStringLiteral("muted"));
  name_part(profile_text_, "profile_text");
  profile_text_->setWordWrap(true);
  controls->addWidget(profile_text_);
  warning_ = label(QString());
  name_part(warning_, "warning");
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("color: #95621c; font-size: 12px;"));
  warning_->hide();
  controls->addWidget(warning_);
  // Strength runs 0 to 150 from 100 and tracks; recovery runs 0 to 100 from Off; contrast runs
  // -100 to 100 from 0. Each value label's initial text matches what its *_text function gives for
  // the initial value.
  const auto strength_row = slider_row(
      controls, "strength", QStringLiteral("Strength"), 0, 150, 100, true, QStringLiteral("Correction strength"),
      QStringLiteral("100% uses automatic color correction. 0% disables color correction and recovery. Contrast "
                     "remains independent."),
      QStringLiteral("100%"));
  const auto recovery_row = slider_row(
      controls, "recovery", QStringLiteral("Color recovery"), 0, 100, 0, false, QStringLiteral("Color recovery"),
      QStringLiteral("Estimates missing warmth using surviving colors. Off preserves the existing correction. "
                     "Strength 0 disables color recovery."),
      QStringLiteral("Off"));
  const auto contrast_row = slider_row(
      controls, "contrast", QStringLiteral("Contrast"), -100, 100, 0, false, QStringLiteral("Contrast"),
      QStringLiteral("0 leaves contrast unchanged. Move left for softer contrast or right for stronger contrast. "
                     "Applies to all checked files, independently of Strength."),
      QStringLiteral("0"));
  strength_ = strength_row.slider;
  strength_label_ = strength_row.value;
  recovery_ = recovery_row.slider;
  recovery_label_ = recovery_row.value;
  contrast_ = contrast_row.slider;
  contrast_label_ = contrast_row.value;
  // The model: off is the standard correction.
  stronger_ = new QCheckBox(QStringLiteral("Stronger correction"));
  name_part(stronger_, "stronger");
  stronger_->setAccessibleName(QStringLiteral("Stronger correction"));
  stronger_->setToolTip(
      QStringLiteral("Removes the water's haze and restores the colors it absorbed, for photos and videos the "
                     "standard correction leaves too blue or green. The sliders act on it as before."));
  // Beside the model: the full-size comparison and the LUT of the file shown.
  compare_button_ = new QPushButton(QStringLiteral("Compare…"));
  name_part(compare_button_, "compare_button");
  compare_button_->setToolTip(
      QStringLiteral("Compare the original and the corrected picture at full size (Space in the file list, or "
                     "double-click the preview)"));
  lut_button_ = new QPushButton(QStringLiteral("Save LUT…"));
  name_part(lut_button_, "lut_button");
  lut_button_->setToolTip(QStringLiteral("Save this file's correction as a 3-D LUT (.cube) for a grading tool"));
  auto* model_row = new QHBoxLayout;
  model_row->addWidget(stronger_);
  model_row->addStretch(1);
  model_row->addWidget(compare_button_);
  model_row->addWidget(lut_button_);
  controls->addLayout(model_row);
  controls->addWidget(
      label(QStringLiteral("Recovery estimates color · Save files exports checked files"), QStringLiteral("muted")));

  // Equal title and value widths, so that the three sliders line up.
  QLabel* const titles[] = {strength_row.title, recovery_row.title, contrast_row.title};
  QLabel* const values[] = {strength_label_, recovery_label_, contrast_label_};
  // Polishing first applies the style sheet's fonts, so the size hints and font metrics measured
  // below are the ones the labels will draw with.
  for (QLabel* widget : titles) widget->ensurePolished();
  for (QLabel* widget : values) widget->ensurePolished();
  int title_width = 100;
  for (const QLabel* widget : titles) title_width = std::max(title_width, widget->sizeHint().width());
  int value_width = 48;
  // "+150%" is at least as wide as any value text the sliders can produce ("150%", "+100",
  // "-100"), so a label never changes width while a handle moves; 48 pixels is the floor.
  for (const QLabel* widget : values)
    value_width = std::max(value_width, widget->fontMetrics().horizontalAdvance(QStringLiteral("+150%")) + 4);
  for (QLabel* widget : titles) widget->setFixedWidth(title_width);
  for (QLabel* widget : values) widget->setFixedWidth(value_width);

  connect(strength_, &QSlider::valueChanged, this, &PreviewPanel::strength_changed);
  connect(recovery_, &QSlider::valueChanged, this, &PreviewPanel::recovery_changed);
  connect(contrast_, &QSlider::valueChanged, this, &PreviewPanel::contrast_changed);
  // Color recovery and Contrast report their value only when the handle is
  // released (each value costs a preview job); their labels follow the
  // handle while it is dragged, as Strength's does.
  connect(recovery_, &QSlider::sliderMoved, recovery_label_,
          [this](int position) { recovery_label_->setText(recovery_text(position)); });
  connect(contrast_, &QSlider::sliderMoved, contrast_label_,
          [this](int position) { contrast_label_->setText(contrast_text(position)); });
  connect(stronger_, &QCheckBox::toggled, this, &PreviewPanel::model_changed);
  connect(compare_button_, &QPushButton::clicked, this, &PreviewPanel::compare_requested);
  connect(lut_button_, &QPushButton::clicked, this, &PreviewPanel::save_lut_requested);
  // The filter watches the frame and both pictures, so a double-click anywhere on the picture pair
  // opens the comparison.
  for (QWidget* area : std::initializer_list<QWidget*>{image_area_, before_, after_}) area->installEventFilter(this);

  // While a preview loads, the assessment line keeps its one line of height,
  // so that the sliders under it stay where they are.
  profile_text_->setMinimumHeight(profile_text_->fontMetrics().lineSpacing());
  // Single-shot: take_request starts it for a new file, and show_result, show_failure and clear
  // stop it. "Loading…" therefore appears only when a job outlasts the delay.
  loading_timer_ = new QTimer(this);
  loading_timer_->setSingleShot(true);
  loading_timer_->setInterval(LOADING_DELAY_MS);
  connect(loading_timer_, &QTimer::timeout, this, &PreviewPanel::show_loading);
  // Nothing is shown yet, so Compare and Save LUT start disabled.
  update_actions();
}

bool PreviewPanel::eventFilter(QObject* watched, QEvent* event) {
  // Only a successfully analysed preview can be compared. Returning true consumes the
  // double-click, so the watched widget never sees it.
  if (event->type() == QEvent::MouseButtonDblClick && shown_ && shown_->analysis && !failed_) {
    emit compare_requested();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void PreviewPanel::update_actions() {
  const bool available = shown_ && shown_->analysis && !failed_;
  compare_button_->setEnabled(available);
  lut_button_->setEnabled(available);
}

void PreviewPanel::show_loading() {
  // The timer may fire after the outcome is already in. A shown result or a reported failure keeps
  // the loading text away, as does the absence of any requested file.
  if (shown_ || failed_ || !preview_path_) return;
  before_->placeholder = QStringLiteral("Loading…");
  after_->placeholder = QStringLiteral("Loading…");
  before_->update();
  after_->update();
}

QWidget* PreviewPanel::title_part() const { return title_; }
QWidget* PreviewPanel::image_part() const { return image_area_; }

void PreviewPanel::set_sliders_enabled(bool enabled) {
  for (QSlider* slider : {strength_, recovery_, contrast_}) slider->setEnabled(enabled);
  stronger_->setEnabled(enabled);
}

Adjustments PreviewPanel::adjustments() const {
  // The check box picks the model: checked is Physical, unchecked is Standard.
  return adjustments_from_percent(strength_->value(), recovery_->value(), contrast_->value(),
                                  stronger_->isChecked() ? Model::Physical : Model::Standard);
}

// Hands out the waiting file once, together with the current slider values, and returns nothing
// when no file waits. It is a refresh when the same file is already shown without failure, for
// example after a contrast change on the displayed file. In that case the title, texts and
// pictures stay untouched, and the flag tells the caller that the pictures are to be replaced in
// place.
std::optional<PreviewRequest> PreviewPanel::take_request() {
  if (!pending_) return std::nullopt;
  const fs::path file = *pending_;
  pending_.reset();
  refreshing_ = !failed_ && shown_ && shown_->path == file;
  preview_path_ = file;
  const Adjustments values = adjustments();
  if (!refreshing_) {
    title_->setText(file_name_of(file));
    profile_text_->clear();
    // A plain dark area while the job runs.
    before_->placeholder.clear();
    after_->placeholder.clear();
    before_->update();
    after_->update();
    loading_timer_->start();
  }
  return PreviewRequest{file, values, refreshing_};
}

bool PreviewPanel::show_result(const PreviewResult& record) {
  // Returns true only when the assessment line was rewritten, which needs a new file whose result
  // carries an analysis. A refresh, or a result without analysis, only replaces pictures.
  loading_timer_->stop();
  failed_ = false;
  shown_ = record;
  update_actions();
  // Without an analysis, the original side keeps its last picture and only the corrected side
  // changes.
  if (record.analysis) before_->set_array(record.analysis->preview);
  after_->set_array(record.after);
  if (refreshing_ || !record.analysis) return false;

  title_->setText(file_name_of(record.path));
  show_assessment(record);
  return true;
}

void PreviewPanel::show_assessment(const PreviewResult& record) {
  const fs::path& file = record.path;
  const Profile& profile = record.analysis->profile;
  // The cast is the file's; the confidence and warning are the chosen model's,
  // and the physical model says when it leaves the colors as they are.
  const bool physical = stronger_->isChecked();
  const Confidence confidence = physical ? profile.physical.confidence : profile.confidence;
  const std::string& warning = physical ? profile.physical.warning : profile.warning;
  QString line = QString::fromStdString(to_text(profile.cast)) + QStringLiteral(" cast · ") +
                 QString::fromStdString(to_text(confidence)).toLower() + QStringLiteral(" confidence");
  // The physical model's verdict is appended only when it has one to say.
  if (physical && !verdict_text(profile.physical).empty())
    line += QStringLiteral(" · ") + QString::fromStdString(verdict_text(profile.physical));
  if (record.analysis->video) {
    line += QStringLiteral(" · Sampled video frame");
    // A video may add a note about its copy; an empty note adds nothing.
    const std::string note = video_copy_note(*record.analysis->video);
    if (!note.empty()) line += QStringLiteral(" · ") + QString::fromStdString(note);
  } else if (RAW_EXTENSIONS.count(lower_suffix(file)))
    line += QStringLiteral(" · RAW saves as 16-bit TIFF");
  profile_text_->setText(line);
  warning_->setText(QString::fromStdString(warning));
  warning_->setVisible(!warning.empty());
}

// Leaves the pictures as they are. Returns the requested file's name for the caller to show, or an
// empty string when none was requested.
QString PreviewPanel::show_failure(const QString& message) {
  loading_timer_->stop();
  failed_ = true;
  update_actions();
  profile_text_->setText(QStringLiteral("Could not preview this file. Select another file to continue."));
  warning_->setText(message);
  warning_->show();
  return preview_path_ ? file_name_of(*preview_path_) : QString();
}

// Back to the starting look: no result, no pictures, the default title and text, and disabled
// actions.
void PreviewPanel::clear() {
  loading_timer_->stop();
  shown_.reset();
  update_actions();
  before_->clear_image();
  after_->clear_image();
  warning_->hide();
  title_->setText(QStringLiteral("Preview"));
  profile_text_->setText(NO_PREVIEW_TEXT);
}

void PreviewPanel::strength_changed(int value) {
  strength_label_->setText(strength_text(value));
  // Emitted before the shown-result check, so listeners hear of every change, even with nothing on
  // display.
  emit adjustments_changed();
  if (!shown_ || !shown_->analysis) return;
  const Analysis& analysis = *shown_->analysis;
  const Correction correction = plan(analysis.profile, adjustments());
  // When the plan needs the lattice, the picture is recomputed by a job for the shown file.
  if (correction.uses_lattice()) {
    request(fs::path(shown_->path));
    emit preview_requested();
    return;
  }
  // No lattice: the curve is cheap enough for the GUI thread, and equals what
  // a preview job would return for these values.
  shown_->after = correct_preview(analysis, correction);
  after_->set_array(shown_->after);
}

// Recovery always goes through a job. The label was already following the handle through
// sliderMoved; this sets it to the released value.
void PreviewPanel::recovery_changed(int value) {
  recovery_label_->setText(recovery_text(value));
  emit adjustments_changed();
  if (!shown_) return;
  request(fs::path(shown_->path));
  emit preview_requested();
}

// Contrast, like recovery, always needs a job, and its value arrives only when the handle is
// released.
void PreviewPanel::contrast_changed(int value) {
  contrast_label_->setText(contrast_text(value));
  emit adjustments_changed();
  if (!shown_) return;
  request(fs::path(shown_->path));
  emit preview_requested();
}

// The assessment line turns to the chosen model's confidence and warning at
// once; the image follows as after a contrast change, through a job, since the
// physical model always needs the lattice.
void PreviewPanel::model_changed() {
  emit adjustments_changed();
  if (!shown_) return;
  // The assessment is rewritten only for a successfully analysed result; after a failure the
  // failure text stays while the job runs.
  if (!failed_ && shown_->analysis) show_assessment(*shown_);
  request(fs::path(shown_->path));
  emit preview_requested();
}

}  // namespace fathomly
