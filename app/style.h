#pragma once
#include <QString>

namespace fathomly {

// The application style sheet: 39 rules; the checked indicator's image is the
// quoted forward-slash path of check.svg in ASSETS.
QString build_style(const QString& check_svg_path);
extern const QString STYLE;

}  // namespace fathomly
