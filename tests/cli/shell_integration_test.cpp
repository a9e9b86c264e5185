// The bash completion and the manual page name the files that the program
// itself accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/media_kind.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {
namespace fs = std::filesystem;

// The source tree this build was configured from.
fs::path source_dir() {
  // Reads the CMakeCache.txt in the build folder to find the line that records the configured
  // source folder.
  std::ifstream cache(testing::build_dir() / "CMakeCache.txt");
  const std::string key = "Fathomly_SOURCE_DIR:STATIC=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  throw std::runtime_error("CMakeCache.txt names no source folder");
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 inside the range std::toupper accepts.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The completion script keeps its suffixes as one quoted list separated by spaces. Each word gets
// a leading dot so that it compares with SUPPORTED as a set, where order and duplicates do not
// matter.
TEST(ShellIntegration, TheCompletionOffersExactlyTheSuffixesTheProgramSupports) {
  const std::string script = testing::read_file(source_dir() / "packaging" / "completion" / "fathomly-cli");
  std::smatch list;
  ASSERT_TRUE(std::regex_search(script, list, std::regex("_fathomly_cli_suffixes=\"([^\"]*)\"")));
  std::set<std::string> offered;
  std::istringstream words(list[1].str());
  for (std::string word; words >> word;) offered.insert("." + word);
  EXPECT_EQ(offered, SUPPORTED);
}

// Only the text between "RAW photos (" and the next ")" is scanned, and only runs of three
// capitals or digits count as names.
TEST(ShellIntegration, TheManualPageOfTheCommandLineToolNamesEveryRawSuffix) {
  const std::string page = testing::read_file(source_dir() / "packaging" / "man" / "fathomly-cli.1");
  const std::string opening = "RAW photos (";
  ASSERT_NE(page.find(opening), std::string::npos);
  const auto start = page.find(opening) + opening.size();
  const std::string raw_list = page.substr(start, page.find(')', start) - start);
  std::set<std::string> named;
  const std::regex word("[0-9A-Z]{3}");
  for (auto it = std::sregex_iterator(raw_list.begin(), raw_list.end(), word); it != std::sregex_iterator(); ++it)
    named.insert(it->str());
  std::set<std::string> expected;
  // Each RAW suffix loses its dot and is upper-cased, so ".xyz" is expected as "XYZ".
  for (const std::string& suffix : RAW_EXTENSIONS) expected.insert(upper(suffix.substr(1)));
  EXPECT_EQ(named, expected);
}

}  // namespace
}  // namespace fathomly
