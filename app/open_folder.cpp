// Folders handed to the window from outside: named on the command line (a
// file manager's "Open with") or dropped onto the window.
#include "app/open_folder.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/file_list_panel.h"
#include "app/main_window.h"

namespace fathomly {
namespace {

// The local folder that a drag carries, when it carries exactly one.
std::optional<QString> dropped_folder(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls[0].isLocalFile()) return std::nullopt;
  const QString folder = urls[0].toLocalFile();
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<QString> folder_to_open(const QStringList& arguments) {
  const QStringList operands = arguments.mid(1);
  if (operands.size() == 1 && !operands[0].isEmpty() && !operands[0].startsWith(QLatin1Char('-'))) return operands[0];
  if (operands.size() == 2 && operands[0] == QLatin1String("--") && !operands[1].isEmpty()) return operands[1];
  return std::nullopt;
}

void MainWindow::open_folder(const QString& given) {
  if (busy()) return;
  file_list_->open_folder(QFileInfo(given).absoluteFilePath());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!busy() && dropped_folder(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const auto folder = dropped_folder(event->mimeData());
  if (busy() || !folder) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  open_folder(*folder);
}

}  // namespace fathomly
