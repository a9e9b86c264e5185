/*
 * Tests scan_folder, which lists a folder's supported media files, alone or with its subfolders,
 * as absolute paths under the folder's resolved location. The ScanTree fixture builds one tree
 * with hidden entries, links, output folders and odd names, and its tests check what is taken and
 * what is pruned. Other tests cover refusals of output or missing folders, failures on subfolders
 * that cannot be listed, cancellation and sort order. failure_of turns a scan's outcome into a
 * string, and TooDeepFolder builds a folder too deep to list by path.
 */
#include "media/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/media_kind.h"
#include "platform/tests/processes.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Parent folders are created first, so a file can go at any depth in one call. The text content
// shows the scan goes by name, since these files are still found.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  write_file(path, "not really media");
}

// Makes paths relative to root so they can be compared with short expected names; order is kept.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> names;
  for (const fs::path& p : paths) names.push_back(p.lexically_relative(root).string());
  return names;
}

// Returns the exception's text, or "(no failure)" when the scan returns, using a token that is
// never set.
std::string failure_of(const fs::path& folder, bool recursive = true) {
  try {
    scan_folder(folder, recursive, CancelToken{});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// A tree with every kind of entry the walk must take, skip or prune.
class ScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path r = root();
    fs::create_directories(r);
    // The expected list takes the three media names and the two hidden files; the other five names
    // are skipped.
    for (const char* name : {"IMG_1.JPG", "clip.MOV", "scan.Tiff", ".hidden.png", "._IMG_0001.JPG", "notes.txt",
                             "photo.jpg.bak", ".jpg", "photo.", "noext"})
      touch(r / name);
    // This adds a link to a file and a dangling link; neither appears in the results.
    fs::create_symlink(r / "IMG_1.JPG", r / "link_to_photo.jpg");
    fs::create_symlink(r / "nowhere.jpg", r / "dangling.jpg");
    touch(r / "Corrected" / "inside.jpg");  // no marker, pruned by its name alone
    // This folder has no output name, so it is pruned only by the marker file inside it.
    touch(r / "moved output" / "out.jpg");
    touch(r / "moved output" / ".underwater-output");
    touch(r / ".git" / "object.jpg");
    touch(r / ".thumbnails" / "thumb.png");
    touch(r / "sub" / "deep.jpg");
    // Pruning ignores letter case, at any depth.
    touch(r / "sub" / "cOrReCtEd" / "old.jpg");
    touch(r / "sub" / "nested" / "more.mp4");
    touch(r / "folder.jpg" / "y.png");  // a folder with a photo suffix is a folder
    // This folder link's contents appear only under sub, never through the link.
    fs::create_directory_symlink(r / "sub", r / "link_to_folder");
  }

  fs::path root() const { return dir_ / "source"; }

  TempDir dir_;
};

TEST_F(ScanTree, RecursiveScanTakesSupportedFilesAndPrunesOutputHiddenAndLinkedFolders) {
  const std::vector<fs::path> found = scan_folder(root(), true, CancelToken{});
  // Results are in folded-name order: folder.jpg/y.png sorts before IMG_1.JPG because f comes
  // before i once case is ignored.
  EXPECT_EQ(relative(found, root()),
            (std::vector<std::string>{"._IMG_0001.JPG", ".hidden.png", "clip.MOV", "folder.jpg/y.png", "IMG_1.JPG",
                                      "scan.Tiff", "sub/deep.jpg", "sub/nested/more.mp4"}));
  for (const fs::path& p : found) EXPECT_TRUE(p.is_absolute()) << p;
}

TEST_F(ScanTree, NonRecursiveScanReturnsOnlyTheTopFoldersOwnFiles) {
  EXPECT_EQ(relative(scan_folder(root(), false, CancelToken{}), root()),
            (std::vector<std::string>{"._IMG_0001.JPG", ".hidden.png", "clip.MOV", "IMG_1.JPG", "scan.Tiff"}));
}

TEST_F(ScanTree, PathsAreUnderTheResolvedFolder) {
  // dir_/Corrected is a link to the source folder. The scan resolves the link and its ".." step to
  // the real folder, and does not refuse it because of the link's name.
  fs::create_directory_symlink(root(), dir_ / "Corrected");  // a link's own name does not count
  const fs::path via = dir_ / "Corrected" / ".." / "Corrected";
  const std::vector<fs::path> found = scan_folder(via, false, CancelToken{});
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found.front(), fs::canonical(root()) / "._IMG_0001.JPG");
}

TEST_F(ScanTree, TokenSetBeforehandCancelsAtTheFirstFolder) {
  CancelToken cancel;
  cancel.set();
  EXPECT_THROW(scan_folder(root(), true, cancel), Cancelled);
}

TEST(ScanSuffixes, FilesAreTakenExactlyWhenTheirMediaKindIsSupported) {
  TempDir dir;
  const char* names[] = {"a.jpg", "b.JPEG", "c.Dng",   "d.mKv",      "e.jpg.bak", "f.",     ".png",
                         "..png", "g..tif", "h.tiff ", "i.webp.MP4", "j",         "k.jp g", "l.ｊｐｇ",
                         "m.jpé", "n.x3f",  "o.heic",  "p.avi",      "q.M4V",     "r.cr3.", "s.tar.gz"};
  std::vector<std::string> expected;
  for (const char* name : names) {
    touch(dir / name);
    // The expected list comes from is_supported itself, so the scan must take exactly the names
    // that function accepts.
    if (is_supported(name)) expected.push_back(name);
  }
  // This guards against a pass where nothing is supported and nothing is found.
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> found = relative(scan_folder(dir.path(), false, CancelToken{}), dir.path());
  // Both lists are sorted here, so only membership is tested, not scan order.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// ---------------------------------------------------------------------------

TEST(ScanRefusals, OutputFoldersAndMissingFoldersAreRefusedWithTheirTexts) {
  TempDir dir;
  const std::string output = "Select the source folder, rather than a Corrected output folder.";
  const std::string missing = "Select an existing folder.";
  fs::create_directories(dir / "CORRECTED");
  touch(dir / "renamed" / ".underwater-output");
  // The marker counts when it is a folder as well as when it is a file.
  fs::create_directories(dir / "marker_folder" / ".underwater-output");
  fs::create_directories(dir / "Correcteds");
  touch(dir / "file.jpg");
  // The link named innocent resolves to the output folder and is refused.
  fs::create_directory_symlink(dir / "CORRECTED", dir / "innocent");
  const struct {
    fs::path folder;
    std::string message;
  } cases[] = {{dir / "CORRECTED", output},         {dir / "renamed", output}, {dir / "marker_folder", output},
               {dir / "innocent", output},          {dir / "absent", missing}, {dir / "file.jpg", missing},
               {dir / "absent" / "deeper", missing}};
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.folder), c.message) << c.folder;
  // Only the whole name counts, so Correcteds is an ordinary folder.
  EXPECT_EQ(failure_of(dir / "Correcteds"), "(no failure)");
}

TEST(ScanRefusals, EmptyFolderGivesAnEmptyList) {
  TempDir dir;
  EXPECT_TRUE(scan_folder(dir.path(), true, CancelToken{}).empty());
}

// ---------------------------------------------------------------------------

// A folder nested so deep that its path exceeds the system's path limit: no
// process can list it by name, root included.
class TooDeepFolder {
 public:
  // Each level is made and opened relative to the previous level's descriptor, so no call passes a
  // path longer than one 200-byte name.
  explicit TooDeepFolder(const fs::path& parent) : parent_(parent) {
    const std::string component(200, 'd');
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    fds_.push_back(fd);
    std::size_t length = parent.native().size();
    // The loop stops once the length passes PATH_MAX + 200 or a call fails. With PATH_MAX 4096 and
    // a 30-byte parent, 22 levels of 201 bytes bring the length to 4452.
    while (fd >= 0 && length <= PATH_MAX + 200) {
      if (::mkdirat(fd, component.c_str(), 0755) != 0) break;
      fd = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
      fds_.push_back(fd);
      length += 1 + component.size();
    }
    ok_ = fd >= 0 && length > PATH_MAX;
  }
  ~TooDeepFolder() {
    const std::string component(200, 'd');
    // Walks from the deepest level up, closing each folder and then removing it through its
    // parent's descriptor, so the long path is never named.
    for (std::size_t i = fds_.size(); i-- > 1;) {
      if (fds_[i] >= 0) ::close(fds_[i]);
      if (fds_[i - 1] >= 0) ::unlinkat(fds_[i - 1], component.c_str(), AT_REMOVEDIR);
    }
    if (!fds_.empty() && fds_[0] >= 0) ::close(fds_[0]);
  }
  bool ok() const { return ok_; }

 private:
  fs::path parent_;
  std::vector<int> fds_;
  bool ok_ = false;
};

TEST(ScanFailures, UnlistableSubfolderFailsOnlyTheRecursiveScanNamingIt) {
  TempDir dir;
  touch(dir / "top.jpg");
  fs::create_directories(dir / "long");
  TooDeepFolder deep(dir / "long");
  ASSERT_TRUE(deep.ok());

  // The flat scan never enters the deep chain, so it finds top.jpg alone.
  EXPECT_EQ(scan_folder(dir.path(), false, CancelToken{}).size(), 1u);
  const std::string message = failure_of(dir.path(), true);
  EXPECT_NE(message.find("File name too long"), std::string::npos) << message;
  // The message names the unlistable path, starting with long followed by the 200-character
  // component.
  EXPECT_NE(message.find((dir / "long" / "ddd").string()), std::string::npos) << message;
  EXPECT_EQ(message.back(), '.');
}

TEST(ScanFailures, FolderWithoutReadPermissionFailsOnlyTheRecursiveScan) {
  if (platform::testing::running_as_root())
    GTEST_SKIP() << "root may list any folder; the path-length case covers root";
  TempDir dir;
  touch(dir / "top.jpg");
  touch(dir / "locked" / "inside.jpg");
  fs::permissions(dir / "locked", fs::perms::none);
  EXPECT_EQ(scan_folder(dir.path(), false, CancelToken{}).size(), 1u);
  const std::string message = failure_of(dir.path(), true);
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  EXPECT_NE(message.find((dir / "locked").string()), std::string::npos) << message;
}

// ---------------------------------------------------------------------------

TEST(ScanOrder, IgnoresLetterCaseAndPutsADotBeforeTheSeparator) {
  TempDir dir;
  // '.' sorts before '/', so a.jpg precedes a/c.jpg, and B.jpg follows both once case is ignored.
  for (const char* name : {"m/B.jpg", "m/a.jpg", "m/a/c.jpg"}) touch(dir / name);
  EXPECT_EQ(relative(scan_folder(dir / "m", true, CancelToken{}), dir / "m"),
            (std::vector<std::string>{"a.jpg", "a/c.jpg", "B.jpg"}));
}

TEST(ScanOrder, ManyFilesComeOutInFoldedOrder) {
  TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 300, so n takes each value from 0 to 299 exactly once, in
    // scrambled order.
    const int n = (i * 7919) % 300;  // created out of order
    const std::string name = (n % 2 ? "Img_" : "img_") + std::to_string(1000 + n) + (n % 3 ? ".JPG" : ".png");
    touch(dir / (n % 5 ? "" : "sub") / name);
    expected.push_back(n % 5 ? name : "sub/" + name);
  }
  auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::sort(expected.begin(), expected.end(),
            [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
  EXPECT_EQ(relative(scan_folder(dir.path(), true, CancelToken{}), dir.path()), expected);
}

TEST(ScanOrder, UsesFullCaseFoldingAndKeepsTheWalkOrderOfEqualKeys) {
  TempDir dir;
  // ß folds to "ss" only under full folding; simple folding would put it after "strassf".
  for (const char* name : {"strassf.jpg", "Straße.jpg", "STRASSE.jpg", "strassd.jpg", "ΣΊΣΥΦΟΣ1.png", "σίσυφος.png"})
    touch(dir / name);
  // These two names fold to the same key, so the scan must keep the order the directory iterator
  // lists them in.
  std::vector<std::string> listed;  // the order the system lists the two equal keys in
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "Straße.jpg" || name == "STRASSE.jpg") listed.push_back(name);
  }
  // Final sigma folds like any sigma, so the capitals compare as "σίσυφοσ1" against "σίσυφοσ.".
  EXPECT_EQ(
      relative(scan_folder(dir.path(), false, CancelToken{}), dir.path()),
      (std::vector<std::string>{"strassd.jpg", listed[0], listed[1], "strassf.jpg", "σίσυφος.png", "ΣΊΣΥΦΟΣ1.png"}));
}

}  // namespace
}  // namespace fathomly
