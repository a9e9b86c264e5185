/*
 * Tests the platform layer against real files, folders and processes: program and helper lookup,
 * line ends, the fonts folder, local time, aligned memory and isolated calls. SearchPathFor swaps
 * PATH for one test, and make_program writes a tiny script with the owner's execute bit set. The
 * IsolatedCall tests start this same test program through isolated(). The started program handles
 * modes such as exit, abort, segv, sleep, spin and read, and run_isolated's outcome is compared
 * with what each mode does.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/isolated_call.h"
#include "platform/local_time.h"
#include "platform/memory.h"
#include "platform/program_path.h"
#include "platform/system.h"
#include "platform/text_file.h"
#include "platform/utf8_path.h"
#include "support.h"

namespace fathomly::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

// Sets PATH for the life of the object.
class SearchPathFor {
 public:
  // An unset PATH is saved as empty, so on restore it ends up set to an empty value.
  explicit SearchPathFor(const std::string& value) : saved_(environment("PATH").value_or("")) {
    set_environment("PATH", value);
  }
  ~SearchPathFor() { set_environment("PATH", saved_); }

 private:
  std::string saved_;
};

void make_program(const fs::path& path) {
  write_bytes(path, "#!/bin/sh\n");
  // Adds the owner's read, write and execute bits to whatever permissions the file already has.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(ProgramPath, NamesThisTestProgramAbsolutely) {
  const fs::path self = executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(self));
  // rfind at position 0 checks that the file name starts with platform_tests.
  EXPECT_EQ(to_utf8(self.filename()).rfind("platform_tests", 0), 0u) << to_utf8(self);
  // Outside a macOS bundle the resources lie beside the program.
  EXPECT_EQ(resources_folder(), self.parent_path());
}

TEST(FindHelperProgram, LooksBesideThisProgramThenInLibexecButNeverOnTheSearchPath) {
  const std::string exe = IS_WINDOWS ? ".exe" : "";
  // A random suffix keeps the name from matching any helper that really exists.
  const std::string name = "fathomly-helper-" + std::to_string(std::random_device{}());
  const fs::path folder = executable_path().parent_path();
  const fs::path beside = folder / (name + exe);
  const fs::path libexec = folder.parent_path() / "libexec" / "fathomly" / (name + exe);
  TempFolder elsewhere("helper");
  make_program(elsewhere / (name + exe));
  // PATH holds only a folder that does contain the helper, so nullopt shows that PATH is never
  // consulted.
  SearchPathFor path(to_utf8(elsewhere.path()));
  EXPECT_EQ(find_helper_program(name), std::nullopt) << "the search path is not looked at";

  // made is the highest folder this test creates: libexec/fathomly when libexec already exists,
  // otherwise libexec itself. Cleanup then removes only what was added.
  const fs::path made =
      fs::exists(libexec.parent_path().parent_path()) ? libexec.parent_path() : libexec.parent_path().parent_path();
  const bool had_folder = fs::exists(libexec.parent_path());
  fs::create_directories(libexec.parent_path());
  make_program(libexec);
  EXPECT_EQ(find_helper_program(name), libexec);
  make_program(beside);
  // Once a copy exists both beside the program and in libexec, the one beside the program wins.
  EXPECT_EQ(find_helper_program(name), beside);
  fs::remove(beside);
  fs::remove(libexec);
  if (!had_folder) fs::remove_all(made);
}

TEST(FindProgram, TakesTheFirstExecutableOnTheSearchPathAndSkipsEmptyEntries) {
  TempFolder folder("search-ώρα");
  const std::string exe = IS_WINDOWS ? ".exe" : "";
  for (const char* sub : {"empty", "first", "second"}) fs::create_directory(folder / sub);
  make_program(folder / "first" / ("fathomly-fake" + exe));
  make_program(folder / "second" / ("fathomly-fake" + exe));
  const std::string sep(1, SEARCH_PATH_SEPARATOR);
  // On POSIX this gives ":<empty>::<first>:<second>", with two empty entries that must be skipped.
  // The first folder is found before the second.
  SearchPathFor path(sep + to_utf8(folder / "empty") + sep + sep + to_utf8(folder / "first") + sep +
                     to_utf8(folder / "second"));
  const auto found = find_program("fathomly-fake");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, folder / "first" / ("fathomly-fake" + exe));
  EXPECT_FALSE(find_program("fathomly-missing").has_value());
}

TEST(FindProgram, PassesOverFoldersAndFilesThatCannotRun) {
  TempFolder folder("search-skip");
  const std::string exe = IS_WINDOWS ? ".exe" : "";
  // An entry with the program's name that is a folder, which lookup must pass over.
  fs::create_directories(folder / "a" / ("fathomly-fake" + exe));  // a folder of that name
  fs::create_directory(folder / "b");
  fs::create_directory(folder / "c");
  make_program(folder / "c" / ("fathomly-fake" + exe));
  // On POSIX, b holds a file of that name without execute permission. On Windows, b stays empty.
  if (!IS_WINDOWS) write_bytes(folder / "b" / "fathomly-fake", "not executable");
  const std::string sep(1, SEARCH_PATH_SEPARATOR);
  SearchPathFor path(to_utf8(folder / "a") + sep + to_utf8(folder / "b") + sep + to_utf8(folder / "c"));
  EXPECT_EQ(find_program("fathomly-fake"), folder / "c" / ("fathomly-fake" + exe));
}

TEST(TextFile, LinesEndAsTheSystemsTextFilesDo) {
  EXPECT_EQ(LINE_END, IS_WINDOWS ? "\r\n" : "\n");
  EXPECT_EQ(with_line_ends("Fathomly output\n"), std::string("Fathomly output") + std::string(LINE_END));
  EXPECT_EQ(with_line_ends("{\n  \"a\": 1\n}"),
            "{" + std::string(LINE_END) + "  \"a\": 1" + std::string(LINE_END) + "}");
  // Text with no newline comes back unchanged.
  EXPECT_EQ(with_line_ends("no line end"), "no line end");
}

TEST(Desktop, FontsFolderIsUnderWindirOnWindowsOnly) {
  const auto fonts = windows_fonts_folder();
  if (!IS_WINDOWS) {
    EXPECT_FALSE(fonts.has_value());
    return;
  }
  ASSERT_TRUE(fonts.has_value());
  EXPECT_EQ(fonts->filename(), "Fonts");
  EXPECT_EQ(fonts->parent_path(), path_from_utf8(environment("WINDIR").value()));
  set_app_user_model_id("Fathomly.Desktop");  // must not fail
}

TEST(LocalTime, MatchesTheCalendar) {
  // Midday UTC on 2024-05-17 is that date in every time zone but the
  // extremes, which are at most 14 hours away.
  const std::time_t noon = 1715947200;
  const std::tm local = local_time(noon);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean 2024 and May.
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 4);
  EXPECT_TRUE(local.tm_mday == 17 || local.tm_mday == 16 || local.tm_mday == 18);
}

TEST(AlignedMemory, BlocksHaveTheirAlignmentAndCanBeWritten) {
  // Alignments of 16, 64 and 2 MiB, each with sizes of 1, 1000 and 5 MiB. Writing the last byte
  // checks that the whole size is usable.
  for (const std::size_t alignment : {std::size_t{16}, std::size_t{64}, std::size_t{2} << 20}) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{5} << 20}) {
      void* block = allocate_aligned(alignment, size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
      static_cast<unsigned char*>(block)[size - 1] = 1;
      free_aligned(block, alignment, size);
    }
  }
}

// This test program, started by run_isolated in a child mode.
IsolatedProgram isolated(std::vector<std::string> mode, std::FILE* shared = nullptr) {
  // shared is the file handed to the started program, or null when there is none.
  return {executable_path(), std::move(mode), shared};
}

TEST(IsolatedCall, TellsSurvivalACrashAndACancelApart) {
  const auto never = [] { return false; };
  const struct {
    std::vector<std::string> mode;
    IsolatedOutcome outcome;
  } cases[] = {
      {{"exit", "0"}, IsolatedOutcome::completed},
      {{"exit", "1"}, IsolatedOutcome::died},
      {{"abort"}, IsolatedOutcome::died},
      {{"segv"}, IsolatedOutcome::died},
  };
  // A nonzero exit counts as died, as crashes do. Only exit 0 counts as completed.
  for (const auto& c : cases) EXPECT_EQ(run_isolated(isolated(c.mode), never), c.outcome) << c.mode[0];

  const auto start = std::chrono::steady_clock::now();
  // The sleep mode would last 60 s. The cancel check turns true after 100 ms.
  EXPECT_EQ(run_isolated(isolated({"sleep"}),
                         [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); }),
            IsolatedOutcome::cancelled);
  // The bound shows that a cancelled child is ended rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  IsolatedProgram missing = isolated({"exit", "0"});
  missing.program = executable_path().parent_path() / "no-such-program";
  // A program that cannot start throws std::system_error rather than giving an outcome.
  EXPECT_THROW(run_isolated(missing, never), std::system_error);
}

TEST(IsolatedCall, KillsWorkThatOutlastsItsTimeLimit) {
  const auto never = [] { return false; };
  struct Case {
    const char* what;
    std::vector<std::string> mode;
    std::chrono::milliseconds limit;
    IsolatedOutcome outcome;
  };
  const Case cases[] = {
      {"a hang", {"sleep"}, std::chrono::milliseconds(200), IsolatedOutcome::timed_out},
      {"a busy loop", {"spin"}, std::chrono::milliseconds(200), IsolatedOutcome::timed_out},
      {"quick work", {"exit", "0"}, std::chrono::seconds(20), IsolatedOutcome::completed},
      {"a crash within the limit", {"abort"}, std::chrono::seconds(20), IsolatedOutcome::died},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    // The third argument is the time limit. Sleep and spin must be cut off at 200 ms, while the 20
    // s limits are never reached.
    EXPECT_EQ(run_isolated(isolated(c.mode), never, c.limit), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(IsolatedCall, TheProgramReadsTheFileItWasHandedFromItsStart) {
  const auto never = [] { return false; };
  TempFolder folder("isolated");
  write_bytes(folder / "shared.bin", "the shared bytes");
  std::FILE* file = open_for_reading(folder / "shared.bin").file;
  ASSERT_NE(file, nullptr);
  // Where this process stands in the file does not matter to the program.
  char first[4];
  // Moves this process's position four bytes into the file before the program starts.
  ASSERT_EQ(std::fread(first, 1, sizeof first, file), sizeof first);
  EXPECT_EQ(run_isolated(isolated({"read", "the shared bytes"}, file), never), IsolatedOutcome::completed);
  // The program compares the whole file with its argument, so a different text means a nonzero
  // exit and the outcome died.
  EXPECT_EQ(run_isolated(isolated({"read", "other bytes"}, file), never), IsolatedOutcome::died);
  std::fclose(file);
  // Without a shared file there is nothing to read.
  EXPECT_EQ(run_isolated(isolated({"read", ""}), never), IsolatedOutcome::died);
}

TEST(IsolatedCall, AProgramStartedOtherwiseIsToldSo) {
  const struct {
    std::vector<std::string> argv;
  } cases[] = {
      {{"program"}},
      {{"program", "--isolated-from"}},
      {{"program", "--child", "1"}},
      {{"program", "--isolated-from", "12x"}},
      {{"program", "--isolated-from", "1"}},
      {{"program", "--isolated-from", "1", "a-handle"}},
  };
  for (const auto& c : cases) {
    // Copied into storage because the argv array needs mutable char* pointers.
    std::vector<std::string> storage = c.argv;
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    std::vector<std::string> arguments;
    // Each of these command lines must be refused, so the function returns false.
    EXPECT_FALSE(isolated_program_start(static_cast<int>(argv.size()), argv.data(), arguments)) << storage.back();
  }
}

}  // namespace
}  // namespace fathomly::platform
