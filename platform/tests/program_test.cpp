#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/desktop.h"
#include "platform/environment.h"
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
  explicit SearchPathFor(const std::string& value) : saved_(environment("PATH").value_or("")) {
    set_environment("PATH", value);
  }
  ~SearchPathFor() { set_environment("PATH", saved_); }

 private:
  std::string saved_;
};

void make_program(const fs::path& path) {
  write_bytes(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(ProgramPath, NamesThisTestProgramAbsolutely) {
  const fs::path self = executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(self));
  EXPECT_EQ(to_utf8(self.filename()).rfind("platform_tests", 0), 0u) << to_utf8(self);
  // Outside a macOS bundle the resources lie beside the program.
  EXPECT_EQ(resources_folder(), self.parent_path());
}

TEST(FindProgram, TakesTheFirstExecutableOnTheSearchPathAndSkipsEmptyEntries) {
  TempFolder folder("search-ώρα");
  const std::string exe = IS_WINDOWS ? ".exe" : "";
  for (const char* sub : {"empty", "first", "second"}) fs::create_directory(folder / sub);
  make_program(folder / "first" / ("fathomly-fake" + exe));
  make_program(folder / "second" / ("fathomly-fake" + exe));
  const std::string sep(1, SEARCH_PATH_SEPARATOR);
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
  fs::create_directories(folder / "a" / ("fathomly-fake" + exe));  // a folder of that name
  fs::create_directory(folder / "b");
  fs::create_directory(folder / "c");
  make_program(folder / "c" / ("fathomly-fake" + exe));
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
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 4);
  EXPECT_TRUE(local.tm_mday == 17 || local.tm_mday == 16 || local.tm_mday == 18);
}

TEST(AlignedMemory, BlocksHaveTheirAlignmentAndCanBeWritten) {
  for (const std::size_t alignment : {std::size_t{16}, std::size_t{64}, std::size_t{2} << 20}) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{5} << 20}) {
      void* block = allocate_aligned(alignment, size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
      static_cast<unsigned char*>(block)[size - 1] = 1;
      free_aligned(block);
    }
  }
}

TEST(IsolatedCall, TellsSurvivalACrashAndACancelApart) {
  const auto never = [] { return false; };
  if (IS_WINDOWS) {
    bool ran = false;
    EXPECT_EQ(run_isolated([&] { ran = true; }, never), IsolatedOutcome::unavailable);
    EXPECT_FALSE(ran) << "the work must not run in this process";
    return;
  }
  EXPECT_EQ(run_isolated([] {}, never), IsolatedOutcome::completed);
  EXPECT_EQ(run_isolated([] { throw std::runtime_error("dropped"); }, never), IsolatedOutcome::completed);
  EXPECT_EQ(run_isolated([] { std::raise(SIGSEGV); }, never), IsolatedOutcome::died);
  EXPECT_EQ(run_isolated([] { std::abort(); }, never), IsolatedOutcome::died);
  // The copy's changes stay in the copy.
  int value = 1;
  run_isolated([&] { value = 2; }, never);
  EXPECT_EQ(value, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_isolated([] { std::this_thread::sleep_for(std::chrono::seconds(30)); },
                         [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); }),
            IsolatedOutcome::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(IsolatedCall, KillsWorkThatOutlastsItsTimeLimit) {
  if (IS_WINDOWS) GTEST_SKIP() << "no process copies on Windows";
  const auto never = [] { return false; };
  struct Case {
    const char* what;
    std::function<void()> work;
    std::chrono::milliseconds limit;
    IsolatedOutcome outcome;
  };
  const Case cases[] = {
      {"a hang", [] { std::this_thread::sleep_for(std::chrono::seconds(30)); }, std::chrono::milliseconds(200),
       IsolatedOutcome::timed_out},
      {"a busy loop",
       [] {
         volatile bool spinning = true;
         while (spinning) {
         }
       },
       std::chrono::milliseconds(200), IsolatedOutcome::timed_out},
      {"quick work", [] {}, std::chrono::seconds(20), IsolatedOutcome::completed},
      {"a crash within the limit", [] { std::abort(); }, std::chrono::seconds(20), IsolatedOutcome::died},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_isolated(c.work, never, c.limit), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace fathomly::platform
