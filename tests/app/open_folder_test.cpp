// Folders handed to the window from outside the folder dialog: named on the
// command line (as a file manager's "Open with" does) or dropped onto the
// window. Both open the folder as choosing it with "Open folder…" does.
#include "app/open_folder.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <filesystem>

#include "media/png_writer.h"
#include "media/sample_media.h"
#include "tests/app/window_fixture.h"

namespace fathomly::testing {
namespace {

namespace fs = std::filesystem;

// Adds three helpers on top of WindowTest's window, settings store and temporary `dir`: a folder
// holding two photos, the stored last folder, and a simulated drag and drop.
class OpenFolderTest : public WindowTest {
 protected:
  // Two photos in a folder of their own.
  fs::path two_photos(const std::string& name = "dive") {
    // The folder sits under the test's temporary `dir`. The `name` parameter lets one test make
    // several distinct folders, such as "first" and "second" or "a" and "b".
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    // Two readable images make the list count read "2 files" in the tests below.
    write_png(folder / "a.png", sample_photo_pixels());
    write_png(folder / "b.png", blue_scene(40, 30));
    return folder;
  }

  // Returns an empty string while "last_folder" is unset, because toString of an invalid QVariant
  // is empty. The refusal tests lean on this as well as on contains().
  QString remembered() const { return settings->value(QStringLiteral("last_folder")).toString(); }

  // Sends a drag of `urls` entering the window, then, when the window
  // accepts it, the drop. Returns whether the window accepted the drag.
  bool drag_and_drop(const QList<QUrl>& urls) {
    // The mime data lives on the stack for both events, which is enough because sendEvent delivers
    // each one synchronously before returning.
    QMimeData data;
    data.setUrls(urls);
    // The window's centre keeps both events inside its bounds.
    const QPoint inside(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    // The drop is sent whether or not the enter was accepted. The check after it requires the
    // window to give the drop the same verdict as the enter.
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(enter.isAccepted(), drop.isAccepted());
    return enter.isAccepted();
  }
};

// The first argument is always the program name. A single non-option operand, or a single operand
// after "--", comes back as given, relative or not. No operand, any option (in any letter case),
// two operands or an empty operand gives nullopt.
TEST(FolderToOpen, OnlyALoneOperandOrOneAfterADoubleDashNamesAFolder) {
  struct Case {
    QStringList arguments;
    std::optional<QString> folder;
  };
  // "--self-test" blocks the folder even when an operand follows. "--" lets an operand that starts
  // with a dash through, but not an empty one.
  const Case cases[] = {
      {{"fathomly"}, std::nullopt},
      {{"fathomly", "/media/dives/Red Sea"}, QStringLiteral("/media/dives/Red Sea")},
      {{"fathomly", "relative/dive"}, QStringLiteral("relative/dive")},
      {{"fathomly", "--", "-odd name"}, QStringLiteral("-odd name")},
      {{"fathomly", "--self-test"}, std::nullopt},
      {{"fathomly", "--SELF-TEST", "/tmp/check"}, std::nullopt},
      {{"fathomly", "--self-test", "/tmp/a", "/tmp/b"}, std::nullopt},
      {{"fathomly", "/tmp/a", "/tmp/b"}, std::nullopt},
      {{"fathomly", "-x"}, std::nullopt},
      {{"fathomly", ""}, std::nullopt},
      {{"fathomly", "--", ""}, std::nullopt},
  };
  // The joined argument list labels the case that fails.
  for (const Case& c : cases) EXPECT_EQ(folder_to_open(c.arguments), c.folder) << c.arguments.join(' ').toStdString();
}

TEST_F(OpenFolderTest, AFolderFromTheCommandLineIsListedAndRememberedLikeOneFromTheDialog) {
  const fs::path folder = two_photos();
  // A different stored value goes in first, so the checks below prove that opening overwrote it.
  settings->setValue(QStringLiteral("last_folder"), QStringLiteral("/somewhere/else"));
  window->show();

  // Relative to the folder the program was started in, as a shell passes it.
  const QString before = QDir::currentPath();
  // With the current directory set to `dir`, the relative "dive" resolves to dir/dive, as a shell
  // would pass it. The old directory is restored right after, so nothing later depends on this
  // change.
  ASSERT_TRUE(QDir::setCurrent(to_qstring(dir.path())));
  // The dereference holds because "dive" is a lone operand, so folder_to_open returns a value.
  window->open_folder(*folder_to_open({"fathomly", "dive"}));
  QDir::setCurrent(before);

  // The path field, its tooltip and the store all get the absolute path, not the text "dive" that
  // was passed.
  const QString absolute = to_qstring(folder);
  EXPECT_EQ(path()->text(), absolute);
  EXPECT_EQ(path()->toolTip(), absolute);
  EXPECT_EQ(remembered(), absolute);
  // Written through at once, as the dialog path does: a second store on the file sees it.
  EXPECT_EQ(QSettings(settings->fileName(), QSettings::IniFormat).value("last_folder").toString(), absolute);
  // The listing runs as a job, so it must finish before the list is inspected.
  wait_idle();
  // The list holds the canonical form of the folder, while the path field keeps the path as given.
  EXPECT_EQ(file_list()->folder(), fs::canonical(folder));
  EXPECT_EQ(file_count()->text(), QStringLiteral("2 files"));
  // Both files start checked, and the first row is current.
  EXPECT_EQ(file_list()->checked_rows(), std::vector<int>({0, 1}));
  EXPECT_EQ(table()->currentRow(), 0);
}

TEST_F(OpenFolderTest, AMissingFolderOrAFileGivesTheDialogPathsMessageAndTheWindowStaysUsable) {
  // A file inside an existing folder stands for "a file, not a folder".
  const fs::path file = two_photos() / "a.png";
  settings->setValue(QStringLiteral("last_folder"), QStringLiteral("/kept"));
  window->show();
  // There are two cases: a path that does not exist and a regular file.
  for (const fs::path& given : {dir / "gone", file}) {
    SCOPED_TRACE(given.string());
    // The message the dialog path gives for the same text.
    QString dialog_message;
    {
      // The inner scope ends this watcher before the second one is made, so each one collects only
      // the message from its own route.
      MessageBoxWatcher boxes;
      path()->setText(to_qstring(given));
      window->scan();
      wait_idle();
      TRY_TRUE(boxes.texts.size() == 1);
      dialog_message = boxes.texts[0];
    }
    MessageBoxWatcher boxes;
    // The same text sent through open_folder must produce exactly the dialog route's message.
    window->open_folder(to_qstring(given));
    wait_idle();
    TRY_TRUE(boxes.texts.size() == 1);
    EXPECT_EQ(boxes.texts[0], dialog_message);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Select an existing folder."));
    EXPECT_EQ(status()->text(), QStringLiteral("Could not complete this operation."));
    // A failed open leaves the stored folder and the loaded list untouched.
    EXPECT_EQ(remembered(), QStringLiteral("/kept"));
    EXPECT_FALSE(file_list()->folder().has_value());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(browse_button()->isEnabled());
  }
}

TEST_F(OpenFolderTest, AFolderDroppedOntoTheWindowIsOpenedAndRemembered) {
  const fs::path first = two_photos("first");
  const fs::path second = two_photos("second");
  window->show();
  // Qt routes drags only to widgets that accept drops.
  EXPECT_TRUE(window->acceptDrops());
  // If the drag is refused, nothing below can hold, so the test stops here.
  ASSERT_TRUE(drag_and_drop({QUrl::fromLocalFile(to_qstring(first))}));
  wait_idle();
  EXPECT_EQ(file_list()->folder(), fs::canonical(first));

  // A second drop replaces the loaded folder, as choosing another one does.
  ASSERT_TRUE(drag_and_drop({QUrl::fromLocalFile(to_qstring(second))}));
  // This is read before wait_idle: the store is written as soon as the drop is taken, while the
  // listing still runs.
  EXPECT_EQ(remembered(), to_qstring(second));
  wait_idle();
  EXPECT_EQ(file_list()->folder(), fs::canonical(second));
  // The path field shows the folder as dropped, not its canonical form.
  EXPECT_EQ(path()->text(), to_qstring(second));
  EXPECT_EQ(file_count()->text(), QStringLiteral("2 files"));
}

TEST_F(OpenFolderTest, DragsOfAnythingButOneLocalFolderAreRefused) {
  const fs::path a = two_photos("a");
  const fs::path b = two_photos("b");
  window->show();
  // The refused cases are a file, two folders at once, a path that does not exist, a non-local
  // URL, and no URLs at all.
  const QList<QList<QUrl>> refused = {
      {QUrl::fromLocalFile(to_qstring(a / "a.png"))},
      {QUrl::fromLocalFile(to_qstring(a)), QUrl::fromLocalFile(to_qstring(b))},
      {QUrl::fromLocalFile(to_qstring(dir / "gone"))},
      {QUrl(QStringLiteral("https://example.com/dive/"))},
      {},
  };
  for (const auto& urls : refused) {
    EXPECT_FALSE(drag_and_drop(urls)) << urls.size();
    // "last_folder" is never set in this test, so it stays absent only if no refused drag wrote
    // it.
    EXPECT_EQ(window->worker(), nullptr);
    EXPECT_TRUE(path()->text().isEmpty());
    EXPECT_FALSE(settings->contains(QStringLiteral("last_folder")));
  }
}

TEST_F(OpenFolderTest, NothingIsOpenedWhileAJobRuns) {
  const fs::path folder = two_photos();
  window->show();
  // The lambda captures a pointer to the fixture's gate. The job blocks in acquire until released,
  // which keeps it running through every check below.
  QSemaphore* g = &gate;
  window->start(JobKind::Scan, [g](const CancelToken&, const JobProgress&) -> JobResult {
    g->acquire();
    return ScanResult{};
  });
  Worker* running = window->worker();
  EXPECT_FALSE(drag_and_drop({QUrl::fromLocalFile(to_qstring(folder))}));
  window->open_folder(to_qstring(folder));
  // The same worker pointer means neither route replaced the running job.
  EXPECT_EQ(window->worker(), running);
  EXPECT_TRUE(path()->text().isEmpty());
  EXPECT_FALSE(settings->contains(QStringLiteral("last_folder")));
  // Releasing lets the blocked job return an empty ScanResult, and wait_idle lets it finish before
  // teardown.
  gate.release();
  wait_idle();
}

// Runs the built program as a separate process, so its real argument handling is exercised.
TEST(FolderOnTheCommandLine, TheProgramOpensTheFolderNamedAfterQtsOwnOptions) {
  TempDir home;
  const fs::path folder = home / "Dive 1";
  fs::create_directories(folder);
  write_png(folder / "a.png", sample_photo_pixels());

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Pointing XDG_CONFIG_HOME into the temporary home puts the program's settings file at the path
  // built below.
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), to_qstring(home / "config"));
  program.setProcessEnvironment(environment);
  // The working directory is the temporary home, so the relative "Dive 1" resolves to home/Dive 1.
  program.setWorkingDirectory(to_qstring(home.path()));
  // Qt's own -platform option and its value come before the operand, and the folder must still be
  // opened.
  program.start(to_qstring(build_dir() / "app" / "fathomly"), {"-platform", "offscreen", "Dive 1"});
  ASSERT_TRUE(program.waitForStarted());

  // The user's settings store, written when the folder is opened.
  const QString store = to_qstring(home / "config" / "Fathomly" / "Fathomly.conf");
  // A fresh QSettings on each call rereads the file the other process writes.
  const auto remembered = [&] { return QSettings(store, QSettings::IniFormat).value("last_folder").toString(); };
  // Polls for up to 30000 ms until the program has stored a folder.
  const bool opened = QTest::qWaitFor([&] { return !remembered().isEmpty(); }, 30000);
  // The state is captured before the kill, so the check shows the program was still alive when the
  // folder was stored.
  const bool still_running = program.state() == QProcess::Running;
  program.kill();
  program.waitForFinished();
  // On failure, the program's standard error is shown.
  ASSERT_TRUE(opened) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(still_running);
  // The stored path is home/Dive 1 in full, although the argument was relative.
  EXPECT_EQ(remembered(), to_qstring(folder));
}

}  // namespace
}  // namespace fathomly::testing
