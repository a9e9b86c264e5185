/*
 * Tests rename_no_replace, replace_file and create_new_file in temporary folders, with non-ASCII
 * names among them. The central rule is that rename_no_replace never overwrites an existing entry
 * of any kind, even while another thread creates the destination at the same moment. replace_file
 * may overwrite, and both functions throw std::system_error when the source is missing.
 * create_new_file must refuse an existing path with EEXIST and, given true, return a stream that
 * can also be read back.
 */
#include "platform/rename.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/file.h"
#include "platform/utf8_path.h"
#include "support.h"

namespace fathomly::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

TEST(RenameNoReplace, MovesAFileToAFreeName) {
  TempFolder folder;
  write_bytes(folder / "from", "new");
  EXPECT_TRUE(rename_no_replace(folder / "from", folder / "Ωκεανός.jpg"));
  EXPECT_FALSE(fs::exists(folder / "from"));
  EXPECT_EQ(read_bytes(folder / "Ωκεανός.jpg"), "new");
}

TEST(RenameNoReplace, NeverReplacesAnEntryOfAnyKind) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"file", [](const fs::path& p) { write_bytes(p, "old"); }},
      {"empty file", [](const fs::path& p) { write_bytes(p, ""); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"dangling link",
       [](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink("nowhere", p, ec);
         if (ec) write_bytes(p, "old");  // no symbolic links here: a file stands in
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_bytes(folder / "from", "new");
    c.make(folder / "to");
    // Every kind of existing destination makes the rename fail, and the source keeps its content.
    EXPECT_FALSE(rename_no_replace(folder / "from", folder / "to"));
    EXPECT_EQ(read_bytes(folder / "from"), "new");
    const auto status = fs::symlink_status(folder / "to");
    // symlink_status does not follow links. A regular file must still hold its old content, not
    // the moved one.
    if (fs::is_regular_file(status) && !fs::is_symlink(status)) {
      EXPECT_NE(read_bytes(folder / "to"), "new");
    }
    // The destination must still exist as an entry, even when it is a dangling link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "to")));
  }
}

TEST(RenameNoReplace, ACreatorRacingTheRenameNeverLosesItsFile) {
  // Each round, a creator makes the destination exclusively while the rename
  // runs. Exactly one of them may win, and the destination holds the
  // winner's content: a check followed by a plain rename would let both
  // "win" and destroy the creator's file.
  TempFolder folder;
  const fs::path source = folder / "finished";
  const fs::path destination = folder / "destination";
  int renamed_rounds = 0, created_rounds = 0;
  // 300 rounds give the two orders of rename and creation many chances to interleave.
  for (int round = 0; round < 300; ++round) {
    std::error_code ec;
    fs::remove(destination, ec);
    write_bytes(source, "renamed");
    std::atomic<bool> go{false};
    bool created = false;
    std::thread creator([&] {
      // A busy wait on go starts the creation as close as possible to the rename call.
      while (!go.load()) {
      }
      if (std::FILE* file = create_new_file(destination)) {
        std::fputs("created", file);
        std::fclose(file);
        created = true;
      }
    });
    go.store(true);
    const bool renamed = rename_no_replace(source, destination);
    creator.join();
    // Exactly one of the two must succeed: never both, never neither.
    ASSERT_NE(renamed, created) << "round " << round;
    EXPECT_EQ(read_bytes(destination), renamed ? "renamed" : "created") << "round " << round;
    EXPECT_EQ(fs::exists(source), !renamed);
    renamed_rounds += renamed;
    created_rounds += created;
  }
  // The counts show how often each side won, and so whether both orders were actually exercised.
  RecordProperty("renamed_first", renamed_rounds);
  RecordProperty("created_first", created_rounds);
}

TEST(ReplaceFile, PutsTheNewContentInPlaceOfTheOld) {
  TempFolder folder;
  write_bytes(folder / "report.tmp", "{\"n\": 2}");
  write_bytes(folder / "report.json", "{\"n\": 1}");
  replace_file(folder / "report.tmp", folder / "report.json");
  EXPECT_EQ(read_bytes(folder / "report.json"), "{\"n\": 2}");
  EXPECT_FALSE(fs::exists(folder / "report.tmp"));
  // And where nothing was before.
  write_bytes(folder / "a.tmp", "a");
  replace_file(folder / "a.tmp", folder / "a.json");
  EXPECT_EQ(read_bytes(folder / "a.json"), "a");
}

TEST(ReplaceFile, FailsWithTheSystemsReasonWhenTheSourceIsMissing) {
  TempFolder folder;
  EXPECT_THROW(replace_file(folder / "missing", folder / "target"), std::system_error);
  EXPECT_THROW(rename_no_replace(folder / "missing", folder / "target"), std::system_error);
}

TEST(CreateNewFile, RefusesAnExistingFileAndLeavesItsContent) {
  TempFolder folder;
  const fs::path path = folder / "φωτογραφία.png";
  // With true, the stream is also readable, as the read-back below relies on.
  std::FILE* file = create_new_file(path, true);
  ASSERT_NE(file, nullptr);
  std::fputs("first", file);
  // Readable: what was written comes back after a seek.
  ASSERT_EQ(seek_file(file, 0, SEEK_SET), 0);
  char back[6] = {};
  EXPECT_EQ(std::fread(back, 1, 5, file), 5u);
  EXPECT_STREQ(back, "first");
  // seek_file returns the new position, here 5 bytes after the end of "first".
  EXPECT_EQ(seek_file(file, 0, SEEK_END), 5);
  std::fclose(file);

  // errno is cleared, so EEXIST can only come from this call.
  errno = 0;
  EXPECT_EQ(create_new_file(path), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_bytes(path), "first");

  std::FILE* again = open_file(path, "rb");
  ASSERT_NE(again, nullptr);
  std::fclose(again);
  // Opening a missing file gives null rather than throwing.
  EXPECT_EQ(open_file(folder / "missing", "rb"), nullptr);
}

}  // namespace
}  // namespace fathomly::platform
