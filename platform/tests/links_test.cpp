/*
 * Tests how the program tells links apart from other entries, on every system and with Windows
 * junctions where they can be made. First the pure classification of reparse tags is checked
 * against labelled cases. Then a real folder with a subfolder, a file, symbolic links and possibly
 * a junction is listed, and each entry's kind and is_link are compared. Last, resolve_links is
 * checked on real folders, missing tails and links. Tests that need links skip them, or print a
 * note, when the system refuses to make them.
 */
#include "platform/links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "platform/directory.h"
#include "platform/utf8_path.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace fathomly::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

TEST(Links, OnlySymbolicLinksAndJunctionsAmongReparsePointsAreLinks) {
  struct Case {
    std::uint32_t tag;
    const char* what;
    bool link;
  };
  const Case cases[] = {
      {0xA000000C, "symbolic link", true},
      {0xA0000003, "junction (mount point)", true},
      {0x9000001A, "cloud file (OneDrive placeholder)", false},
      {0x9000601A, "cloud file, another provider", false},
      {0x80000013, "deduplicated file", false},
      {0x80000017, "WOF compressed file", false},
      {0x8000001B, "app execution alias", false},
      {0xA000001D, "WSL symbolic link", false},
      {0, "no tag", false},
  };
  // The `what` text names each case in a failure message; only the first two tags must count as
  // links.
  for (const Case& c : cases) EXPECT_EQ(reparse_tag_is_link(c.tag), c.link) << c.what;
}

#ifdef _WIN32
// A junction made as the system's own tools make one: a directory carrying a
// mount-point reparse point. False when the file system (or Wine) refuses.
bool make_junction(const fs::path& link, const fs::path& target) {
  // The folder is made first; the reparse point is then set on it through a handle opened with
  // backup semantics so that a directory can be opened.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  // The substitute name carries the NT prefix the system expects; the print name is the plain
  // absolute path. For an example target of three characters, the substitute is seven characters,
  // path_bytes is (7+1+3+1)*2 = 24, and the buffer is 40 bytes.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  const std::size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // The buffer is 8 header bytes (tag, data length, reserved) and 8 bytes of offsets and lengths,
  // followed by both names. The zero-initialised vector leaves the reserved bytes at zero.
  std::vector<char> buffer(8 + 8 + path_bytes);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(buffer.data() + at, &v, 2); };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  // The data length covers the four 16-bit offset and length fields plus the names, not the 8-byte
  // header.
  put16(4, static_cast<std::uint16_t>(8 + path_bytes));                              // data length
  put16(8, 0);                                                                       // substitute offset
  put16(10, static_cast<std::uint16_t>(substitute.size() * sizeof(wchar_t)));        // substitute length
  // The print name starts after the substitute and its terminating null, which the offsets count
  // but the lengths exclude.
  put16(12, static_cast<std::uint16_t>((substitute.size() + 1) * sizeof(wchar_t)));  // print offset
  put16(14, static_cast<std::uint16_t>(print.size() * sizeof(wchar_t)));             // print length
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  // A refused reparse point leaves an ordinary empty folder, which is removed so that later
  // listings do not see it.
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}
#endif

TEST(Links, ListingTellsFoldersLinksAndOtherEntriesApart) {
  TempFolder folder("links");
  fs::create_directory(folder / "Κατάδυση 1");
  write_bytes(folder / "海.jpg", "x");
  std::error_code ec;
  fs::create_directory_symlink(folder / "Κατάδυση 1", folder / "to-folder", ec);
  // Only the directory link's result decides whether link cases are checked; the two file links
  // made after it reuse ec without a check.
  const bool symlinks = !ec;
  if (symlinks) {
    fs::create_symlink(folder / "海.jpg", folder / "to-file", ec);
    fs::create_symlink(folder / "nowhere", folder / "dangling", ec);
  }
  bool junction = false;
#ifdef _WIN32
  junction = make_junction(folder / "junction", folder / "Κατάδυση 1");
#endif

  std::error_code error;
  const auto entries = list_directory(folder.path().native(), error);
  ASSERT_FALSE(error) << error.message();
  std::map<std::string, EntryKind> kinds;
  for (const auto& e : entries) kinds[to_utf8(e.name)] = e.kind;
  EXPECT_EQ(kinds.at("Κατάδυση 1"), EntryKind::directory);
  EXPECT_EQ(kinds.at("海.jpg"), EntryKind::other);
  // The listing must leave out the "." and ".." entries.
  EXPECT_EQ(kinds.count("."), 0u);
  EXPECT_EQ(kinds.count(".."), 0u);
  EXPECT_FALSE(is_link(folder / "Κατάδυση 1"));
  EXPECT_FALSE(is_link(folder / "海.jpg"));
  // A missing path is not a link; is_link returns false rather than failing.
  EXPECT_FALSE(is_link(folder / "missing"));
  if (symlinks) {
    for (const char* name : {"to-folder", "to-file", "dangling"}) {
      EXPECT_EQ(kinds.at(name), EntryKind::link) << name;
      EXPECT_TRUE(is_link(folder / name)) << name;
    }
  }
  if (junction) {
    EXPECT_EQ(kinds.at("junction"), EntryKind::link);
    EXPECT_TRUE(is_link(folder / "junction"));
  }
  // The note shows in the test output that link checks did not run, without failing the test.
  if (!symlinks) std::cout << "[ NOTE     ] symbolic links cannot be made here; only folders and files were listed\n";
#ifdef _WIN32
  if (!junction) std::cout << "[ NOTE     ] junctions cannot be made here\n";
#endif
}

TEST(Links, ListingAMissingFolderFailsWithTheSystemsError) {
  TempFolder folder("links-missing");
  std::error_code error;
  const auto entries = list_directory((folder / "missing").native(), error);
  EXPECT_TRUE(error);
  // On failure, the error is set and the list is empty.
  EXPECT_TRUE(entries.empty());
}

TEST(Links, ResolvingFollowsLinksAndKeepsAMissingTail) {
  TempFolder folder("resolve");
  fs::create_directory(folder / "real");
  const fs::path real = resolve_links(folder / "real");
  EXPECT_TRUE(real.is_absolute());
  EXPECT_TRUE(fs::equivalent(real, folder / "real"));
  // A part that does not exist stays as written, after the resolved part.
  EXPECT_EQ(resolve_links(folder / "real" / "not" / "there"), real / "not" / "there");

  std::error_code ec;
  fs::create_directory_symlink(folder / "real", folder / "link", ec);
  bool linked = !ec;
#ifdef _WIN32
  if (!linked) {
    // Where symbolic links are refused on Windows, a junction stands in as the link to resolve.
    linked = make_junction(folder / "link", folder / "real");
  }
#endif
  if (!linked) GTEST_SKIP() << "neither links nor junctions can be made here";
  EXPECT_EQ(resolve_links(folder / "link"), real);
  // The `..` undoes `sub` even though `sub` does not exist, so the result is `real/x.jpg`.
  EXPECT_EQ(resolve_links(folder / "link" / "sub" / ".." / "x.jpg"), real / "x.jpg");
}

}  // namespace
}  // namespace fathomly::platform
