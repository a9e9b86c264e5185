#pragma once
// Conversions between file-system paths and Qt texts.
#include <QString>
#include <filesystem>

#include "platform/utf8_path.h"

namespace fathomly {

inline QString to_qstring(const std::filesystem::path& path) { return QString::fromStdString(platform::to_utf8(path)); }

inline std::filesystem::path to_path(const QString& text) { return platform::path_from_utf8(text.toStdString()); }

}  // namespace fathomly
