#include "platform/process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "support.h"

namespace fathomly::platform {
namespace {

using namespace std::chrono_literals;
using testing::child_command;
using testing::TempFolder;

// Everything the pipe delivers until its end.
std::string read_all(OutputPipe& pipe) {
  std::string text;
  char buffer[256];
  for (;;) {
    const auto got = pipe.read(buffer, sizeof buffer, 100ms);
    if (!got) continue;
    if (*got == 0) return text;
    text.append(buffer, *got);
  }
}

// The numbers a child wrote into `file`, once it holds `count` of them (a
// file just renamed into place may not be readable at once under Wine).
std::vector<long> ids_in(const std::filesystem::path& file, std::size_t count) {
  std::vector<long> ids;
  const bool read = testing::wait_until(
      [&] {
        ids.clear();
        try {
          std::istringstream in(testing::read_bytes(file));
          for (long id; in >> id;) ids.push_back(id);
        } catch (const std::exception&) {
        }
        return ids.size() == count;
      },
      20s);
  EXPECT_TRUE(read) << "the child never wrote " << to_utf8(file);
  ids.resize(count);
  return ids;
}

// The ids a "tree" child wrote: its own and its grandchild's.
std::pair<long, long> tree_ids(const std::filesystem::path& file) {
  const auto ids = ids_in(file, 2);
  return {ids[0], ids[1]};
}

TEST(ChildProcess, PassesArgumentsAndWorkingFolderAndSeparatesOutputFromErrors) {
  // Names a console would mangle, and what the Windows command line must
  // quote: spaces, quotation marks, backslashes before them and at the end.
  const std::vector<std::string> arguments = {
      "plain",    "two words", "\"quoted\"",  "back\\slash",  "tail\\",       "tail \\",
      "q\\\"mix", "",          "θάλασσα.mp4", "海の写真.jpg", "Crème brûlée", "tab\there",
  };
  TempFolder folder("child-ώρα");
  const std::filesystem::path errors = folder / "σφάλματα.log";
  ChildProcess child({child_command("report", arguments), folder.path(), true, errors, {no_window_flag()}});
  auto pipe = child.take_stdout();
  ASSERT_NE(pipe, nullptr);
  const std::string output = read_all(*pipe);
  EXPECT_EQ(child.wait(), 3);

  std::string expected;
  for (const auto& a : arguments) expected += "arg=" + a + "\n";
  expected += "cwd=" + to_utf8(std::filesystem::canonical(folder.path())) + "\n";
  // Text-mode output on Windows ends lines with CR LF.
  std::string normalized;
  for (char c : output)
    if (c != '\r') normalized += c;
  EXPECT_EQ(normalized, expected);
  const std::string error_text = testing::read_bytes(errors);
  EXPECT_EQ(error_text.substr(0, error_text.find_first_of("\r\n")), "to the error file");
}

TEST(ChildProcess, ReadingThePipeWaitsNoLongerThanAskedAndThenSeesTheEnd) {
  ChildProcess child({child_command("slow", {"1500"}), {}, true, {}, {}});
  auto pipe = child.take_stdout();
  char buffer[64];
  std::string text;
  // The first line arrives; then nothing for a while: reads time out.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto got = pipe->read(buffer, sizeof buffer, 50ms);
        if (got) text.append(buffer, *got);
        return text.find('\n') != std::string::npos;
      },
      20s));
  const auto before = std::chrono::steady_clock::now();
  const auto nothing = pipe->read(buffer, sizeof buffer, 200ms);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(nothing.has_value());
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1200ms);
  // Later the second line, then the end of the stream.
  std::string rest;
  for (;;) {
    const auto got = pipe->read(buffer, sizeof buffer, 100ms);
    if (!got) continue;
    if (*got == 0) break;
    rest.append(buffer, *got);
  }
  EXPECT_NE(rest.find("second"), std::string::npos) << rest;
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, EndsWithItsWholeTree) {
  // Killed explicitly, or left running when the object goes away: either way
  // the child and the grandchild it started end.
  for (const bool explicit_kill : {true, false}) {
    SCOPED_TRACE(explicit_kill ? "kill()" : "destructor");
    TempFolder folder("tree");
    const auto ids_file = folder / "ids";
    long child_id = 0, grandchild_id = 0;
    {
      ChildProcess child({child_command("tree", {to_utf8(ids_file)}), {}, false, {}, {}});
      std::tie(child_id, grandchild_id) = tree_ids(ids_file);
      ASSERT_GT(grandchild_id, 0);
      EXPECT_TRUE(child.running());
      EXPECT_TRUE(testing::process_alive(grandchild_id));
      if (explicit_kill) {
        child.kill();
        EXPECT_NE(child.wait(), 0);
        EXPECT_FALSE(child.running());
      }
    }
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(child_id); }, 5s));
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild_id); }, 5s))
        << "the grandchild outlived the kill";
  }
}

TEST(ChildProcess, TreeEndsWhenTheProgramThatStartedItDies) {
  // "middle" starts a tree through the layer and is then killed outright, with
  // no chance to clean up: its child and grandchild must end by themselves.
  TempFolder folder("orphans");
  const auto ids_file = folder / "ids";
  const auto middle_file = folder / "middle";
  ChildProcess middle({child_command("middle", {to_utf8(ids_file), to_utf8(middle_file)}), {}, false, {}, {}});
  const auto [child_id, grandchild_id] = tree_ids(ids_file);
  const long middle_id = ids_in(middle_file, 1)[0];
  ASSERT_GT(middle_id, 0);
  ASSERT_TRUE(testing::process_alive(child_id));

  testing::terminate_process(middle_id);
  EXPECT_NE(middle.wait(), 0);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(child_id); }, 5s))
      << "the child outlived the program that started it";
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild_id); }, 5s))
      << "the grandchild outlived the program that started its parent";
}

TEST(ChildProcess, SeesTheEnvironmentThisProgramSet) {
  set_environment("FATHOMLY_PLATFORM_TEST", "βυθός 深海");
  EXPECT_EQ(environment("FATHOMLY_PLATFORM_TEST"), "βυθός 深海");
  ChildProcess child({child_command("env", {"FATHOMLY_PLATFORM_TEST"}), {}, true, {}, {}});
  auto pipe = child.take_stdout();
  EXPECT_EQ(read_all(*pipe), "βυθός 深海");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(environment("FATHOMLY_PLATFORM_TEST_UNSET").has_value());
}

TEST(ChildProcess, InheritsTheSharedFileAndReadsItFromTheHandleItWasTold) {
  TempFolder folder("shared");
  testing::write_bytes(folder / "source.bin", "the opened source");
  std::FILE* file = open_for_reading(folder / "source.bin").file;
  ASSERT_NE(file, nullptr);
  ChildProcess::Setup setup{child_command("shared", {std::to_string(shared_handle_value(file))}), {}, true, {}, {}};
  setup.shared_file = file;
  ChildProcess child(setup);
  auto pipe = child.take_stdout();
  EXPECT_EQ(read_all(*pipe), "the opened source");
  EXPECT_EQ(child.wait(), 0);
  std::fclose(file);
}

TEST(ChildProcess, AProgramThatCannotStartFailsWithASentenceNamingIt) {
  TempFolder folder("missing");
  const std::string missing = to_utf8(folder / "no-such-program");
  try {
    ChildProcess child({{missing}, {}, true, {}, {}});
    // posix_spawn may report the failed exec as exit code 127 instead.
    EXPECT_EQ(child.wait(), 127);
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not start " + missing), std::string::npos) << e.what();
  }
}

TEST(ChildProcess, ReadsTheSharedInputItselfWhenItsNameNowMeansAnotherFile) {
  // What a program handed a source by name would read if the name were given
  // to another file before it opened it.
  TempFolder folder("shared-input");
  testing::write_bytes(folder / "clip.mov", "the source's own bytes");
  testing::write_bytes(folder / "outside", "someone else's bytes");
  const ReadOpening opened = open_for_reading(folder / "clip.mov");
  ASSERT_NE(opened.file, nullptr);
  const std::string name = shared_input_name(folder / "clip.mov");
#ifndef _WIN32
  // Held against renames on Windows; elsewhere the name is free to change.
  std::filesystem::rename(folder / "outside", folder / "clip.mov");
#endif
  ChildProcess::Setup setup{child_command("cat", {name}), {}, true, {}, {}};
  setup.shared_file = opened.file;
  {
    ChildProcess child(setup);
    EXPECT_EQ(read_all(*child.take_stdout()), "the source's own bytes");
    EXPECT_EQ(child.wait(), 0);
  }
  std::fclose(opened.file);
}

}  // namespace
}  // namespace fathomly::platform
