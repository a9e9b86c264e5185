#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace fathomly {

// The folder that a window command line asks to open: its one operand, or
// the operand after "--" (for a folder whose name begins with a dash).
// `arguments` starts with the program and no longer holds Qt's own options.
// Anything else, "--self-test" alone included, opens no folder.
std::optional<QString> folder_to_open(const QStringList& arguments);

}  // namespace fathomly
