/*
 * Tests the file layer against the real file system: UTF-8 names in Greek, Japanese, accented
 * Latin and emoji, paths longer than 260 characters, work folders, file state and opening for
 * reading. Each test makes its own TempFolder from the support code and writes bytes into it. The
 * tests check what comes back through list_directory, file_state, open_for_reading and
 * rename_no_replace, using the system's own listing and reading rather than trusting the writer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_state.h"
#include "platform/links.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"
#include "platform/work_folder.h"
#include "support.h"

namespace fathomly::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

// Names in Greek, Japanese and accented Latin, plus one of four-byte UTF-8.
const char* const NAMES[] = {"Ωκεανός", "海の写真", "Plongée à Noël", "Ñandú über Ærø", "🐠 reef"};

TEST(Utf8Path, NamesRoundTripThroughPathsAndTheFileSystem) {
  TempFolder folder("utf8");
  // Each name is copied into a std::string so that `+ ".jpg"` concatenates strings instead of
  // adding to a pointer.
  for (const std::string name : NAMES) {
    SCOPED_TRACE(name);
    const fs::path path = path_from_utf8(name + ".jpg");
    EXPECT_EQ(to_utf8(path), name + ".jpg");
    // to_utf8 is checked on the native string too: UTF-16 on Windows, bytes elsewhere.
    EXPECT_EQ(to_utf8(path.native()), name + ".jpg");
    write_bytes(folder.path() / path, name);
  }
  std::error_code error;
  // Listing the folder checks the names the file system actually stored, not just the paths built
  // in memory.
  const auto entries = list_directory(folder.path().native(), error);
  ASSERT_FALSE(error) << error.message();
  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(to_utf8(entry.name));
  for (const std::string name : NAMES) {
    EXPECT_EQ(listed.count(name + ".jpg"), 1u) << name;
    EXPECT_EQ(testing::read_bytes(folder / (name + ".jpg")), name);
  }
  // A whole path with separators comes back as it went in.
  const fs::path nested = folder.path() / path_from_utf8("Ωκεανός") / path_from_utf8("海の写真.jpg");
  EXPECT_EQ(path_from_utf8(to_utf8(nested)), nested);
}

TEST(LongPaths, FilesBeyond260CharactersAreCreatedListedReadAndRenamed) {
  TempFolder folder("long");
  // Folders of 60 characters, deep enough for the whole path to pass 300.
  fs::path deep = folder.path();
  const std::string segment = "Καταδύσεις-" + std::string(40, 'x');
  while (deep.native().size() < 300) deep /= path_from_utf8(segment);
  std::error_code error;
  fs::create_directories(deep, error);
  ASSERT_FALSE(error) << error.message();
  const fs::path file = deep / path_from_utf8("海の写真.jpg");
  // 260 is the Windows MAX_PATH limit; only a path beyond it shows that long paths are handled.
  ASSERT_GT(file.native().size(), 260u);

  std::FILE* out = create_new_file(file);
  ASSERT_NE(out, nullptr) << to_utf8(file);
  ASSERT_EQ(std::fwrite("reef", 1, 4, out), 4u);
  std::fclose(out);
  const ReadOpening in = open_for_reading(file);
  ASSERT_NE(in.file, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, in.file), 4u);
  std::fclose(in.file);
  EXPECT_EQ(std::string(bytes), "reef");

  const auto entries = list_directory(deep.native(), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(to_utf8(entries[0].name), "海の写真.jpg");
  EXPECT_EQ(file_state(file).size, 4u);
  // Renaming inside the deep folder also exercises rename_no_replace on a long path.
  EXPECT_TRUE(rename_no_replace(file, deep / "renamed.jpg"));
  EXPECT_EQ(testing::read_bytes(deep / "renamed.jpg"), "reef");
}

TEST(WorkFolder, IsMadeBesideTheDestinationAndRemovedWithEverythingInIt) {
  TempFolder parent("work-ώρα");
  fs::path made;
  {
    WorkFolder work(parent.path(), ".encode-");
    made = work.path();
    EXPECT_EQ(made.parent_path(), parent.path());
    // rfind with a start of 0 only matches at the beginning, so this checks that the name begins
    // with the given prefix.
    EXPECT_EQ(to_utf8(made.filename()).rfind(".encode-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(made));
    write_bytes(work / "output.mp4", "partial");
    fs::create_directory(work / "sub");
    write_bytes(work.path() / "sub" / "x", "x");
    // A second work folder made with the same prefix must get a distinct name.
    WorkFolder other(parent.path(), ".encode-");
    EXPECT_NE(other.path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  // Once both work folders leave scope, nothing of them, including the nested file, remains in the
  // parent.
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(WorkFolder, FailsWithASentenceNamingTheParent) {
  TempFolder parent("work");
  const fs::path missing = parent / "missing";
  try {
    WorkFolder work(missing, ".photo-");
    FAIL() << "made in a missing folder";
  } catch (const std::runtime_error& e) {
    // The message must begin with this sentence naming the missing folder; the system's reason
    // follows the colon.
    EXPECT_EQ(std::string(e.what()).rfind("Could not create a temporary folder in " + to_utf8(missing) + ": ", 0), 0u)
        << e.what();
  }
}

TEST(FileState, GivesTheModificationTimeInNanosecondsAndTheSize) {
  TempFolder folder("state");
  const fs::path file = folder / "Ωκεανός.png";
  write_bytes(file, "12345");
  // 2024-05-17 12:00:00.1234567 UTC: the fraction of a second must survive.
  const std::int64_t when = 1715947200123456700;
  testing::set_modified(file, when);
  const FileState first = file_state(file);
  EXPECT_EQ(first.modified_ns, when);
  EXPECT_EQ(first.size, 5u);

  // A change of one microsecond and a new size are seen; the identity stays.
  write_bytes(file, "123456");
  testing::set_modified(file, when + 1000);
  const FileState second = file_state(file);
  EXPECT_EQ(second.modified_ns, when + 1000);
  EXPECT_EQ(second.size, 6u);
  EXPECT_EQ(second.identity, first.identity);

  // Before 1970 too.
  testing::set_modified(file, -86400LL * 365 * 1000000000 + 500);
  EXPECT_EQ(file_state(file).modified_ns, -86400LL * 365 * 1000000000 + 500);

  write_bytes(folder / "other", "12345");
  // A different file with the same size must have a different identity.
  EXPECT_NE(file_state(folder / "other").identity, first.identity);
}

TEST(FileState, FollowsLinksToTheSameFile) {
  TempFolder folder("state-links");
  const fs::path file = folder / "photo.jpg";
  write_bytes(file, "abc");
  std::error_code ec;
  fs::create_hard_link(file, folder / "second-name.jpg", ec);
  // The hard link and the symbolic link are each checked only where the file system allowed making
  // them.
  if (!ec) {
    EXPECT_EQ(file_state(folder / "second-name.jpg").identity, file_state(file).identity);
  }
  fs::create_symlink(file, folder / "link.jpg", ec);
  if (!ec) {
    const FileState through = file_state(folder / "link.jpg");
    EXPECT_EQ(through.identity, file_state(file).identity);
    EXPECT_EQ(through.size, 3u);
  }
}

TEST(FileState, AMissingFileFailsWithItsPath) {
  TempFolder folder("state-missing");
  const fs::path missing = folder / "λείπει.jpg";
  try {
    file_state(missing);
    FAIL() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + to_utf8(missing), 0), 0u) << e.what();
  }
}

TEST(OpenForReading, OpensAFileWithItsIdentityAndRefusesALinkToIt) {
  TempFolder folder("open-nofollow");
  const fs::path file = folder / "photo.jpg";
  write_bytes(file, "abc");
  const ReadOpening opened = open_for_reading(file);
  ASSERT_NE(opened.file, nullptr);
  EXPECT_FALSE(opened.link);
  EXPECT_EQ(opened.identity, file_state(file).identity);
  std::fclose(opened.file);

  std::error_code ec;
  fs::create_symlink(file, folder / "link.jpg", ec);
  // From here the test needs symbolic links, so it is skipped where they cannot be made.
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here";
  const ReadOpening through = open_for_reading(folder / "link.jpg");
  EXPECT_EQ(through.file, nullptr);
  EXPECT_TRUE(through.link);
  EXPECT_FALSE(through.special);
  // A link to nowhere is a link too, not a missing file.
  fs::create_symlink(folder / "nowhere", folder / "dangling.jpg", ec);
  // A link whose target is missing must still be reported as a link, not as a missing file.
  EXPECT_TRUE(open_for_reading(folder / "dangling.jpg").link);
}

}  // namespace
}  // namespace fathomly::platform
