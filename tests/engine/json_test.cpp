/*
 * Checks the engine's Json type against exact expected text, against nlohmann as an independent
 * strict reader, and under a comma-decimal locale, then checks the local timestamp format.
 * text_cases is the shared table: each value's dump must equal its text, and the parsing test
 * reads back every case whose text can hold the value. Writing uses two-space indentation, the
 * given line end and insertion order, with no final line end; malformed text is refused with a
 * ValueError whose message carries a fixed sentence.
 */
#include "engine/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

struct TextCase {
  Json value;
  std::string text;
  // False only where dumping had to replace bytes, so parsing cannot give the original string.
  bool reads_back = true;  // false where the text form cannot keep the value (bytes that are not UTF-8)
};

// Every value below must serialize to exactly this text.
const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
      {Json(), "null"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(0), "0"},
      {Json(-42), "-42"},
      {Json(std::int64_t{9007199254740993}), "9007199254740993"},
      {Json(1.0), "1.0"},
      {Json(0.0), "0.0"},
      {Json(-0.0), "-0.0"},
      {Json(0.35), "0.35"},
      {Json(-2.5), "-2.5"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(1e-05), "1e-05"},
      {Json(0.0001), "0.0001"},
      {Json(0.00012345), "0.00012345"},
      {Json(1.5e-07), "1.5e-07"},
      {Json(1e16), "1e+16"},
      {Json(1.25e16), "1.25e+16"},
      {Json(1e15), "1000000000000000.0"},
      {Json(123456789.125), "123456789.125"},
      {Json(1e100), "1e+100"},
      {Json(5e-324), "5e-324"},
      {Json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {Json(std::nan("")), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(""), "\"\""},
      {Json("plain text"), "\"plain text\""},
      {Json("a/b"), "\"a/b\""},
      {Json("quote \" and backslash \\"), "\"quote \\\" and backslash \\\\\""},
      {Json("C:\\Dives\\IMG_0042.JPG"), "\"C:\\\\Dives\\\\IMG_0042.JPG\""},
      {Json("line\nfeed\rreturn\ttab\bback\fform"), "\"line\\nfeed\\rreturn\\ttab\\bback\\fform\""},
      {Json(std::string("nul\0bell\x07", 9)), "\"nul\\u0000bell\\u0007\""},
      {Json("\x1f\x7f"), "\"\\u001f\\u007f\""},
      {Json("Saved \xE2\x80\x94 review suggested"), "\"Saved \\u2014 review suggested\""},
      {Json("caf\xC3\xA9 \xC3\x9F"), "\"caf\\u00e9 \\u00df\""},
      {Json("\xEF\xBF\xBF"), "\"\\uffff\""},
      {Json("fish \xF0\x9F\x90\xA0"), "\"fish \\ud83d\\udc20\""},
      {Json("raw \xFF byte"), "\"raw \\ufffd byte\"", false},  // not UTF-8: the replacement character
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json(Json::Array{Json(1), Json(2.0)}), "[\n  1,\n  2.0\n]"},
      {Json(Json::Object{{"b", Json(1)}, {"a", Json::array()}, {"c", Json(Json::Object{{"x", Json("y")}})}}),
       "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {\n    \"x\": \"y\"\n  }\n}"},
      {Json(Json::Array{Json(Json::Array{Json(0.5)}), Json::object()}), "[\n  [\n    0.5\n  ],\n  {}\n]"},
  };
  return cases;
}

TEST(JsonTextForm, ValuesSerializeToTheirExactText) {
  // The line end is passed explicitly so the expected texts hold on every platform.
  for (const auto& c : text_cases()) EXPECT_EQ(c.value.dump("\n"), c.text) << c.text;
}

// File names on Linux are bytes: whatever they hold, the text must be JSON that
// a strict reader accepts (no lone surrogates), and UTF-8 names read back as they are.
TEST(JsonTextForm, NamesOfAnyBytesGiveTextAStrictReaderAccepts) {
  // Invalid UTF-8 of several kinds, next to valid multibyte names and a control character.
  const std::vector<std::string> names = {"raw \xFF byte",
                                          "\x80 lone continuation",
                                          "overlong \xC0\xAF",
                                          "surrogate \xED\xA0\x80",
                                          "cut \xE2\x80",
                                          "five \xF8\x88\x80\x80\x80",
                                          "beyond \xF4\x90\x80\x80",
                                          "\xCE\x94\xCF\x8D\xCF\x84\xCE\xB7\xCF\x82.jpg",
                                          "\xE3\x82\xAB\xE3\x83\xA1.png",
                                          "tab\tand\x01control"};
  for (const std::string& name : names) {
    Json doc = Json::object();
    doc["name"] = Json(name);
    const std::string text = doc.dump("\r\n");
    nlohmann::json parsed;
    // nlohmann must accept whatever dump produced.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
    const std::string back = parsed["name"].get<std::string>();
    bool utf8 = true;
    // nlohmann's own dump throws type_error on invalid UTF-8, which sorts the names without a
    // separate validator.
    try {
      (void)nlohmann::json(name).dump();
    } catch (const nlohmann::json::type_error&) {
      utf8 = false;
    }
    if (utf8)
      EXPECT_EQ(back, name);
    else
      EXPECT_NE(back.find("\xEF\xBF\xBD"), std::string::npos) << text;  // U+FFFD in place of the bad bytes
  }
}

TEST(JsonTextForm, TheLineEndIsTheOneGivenAndNoFinalLineEndIsWritten) {
  Json doc = Json::object();
  doc["a"] = Json(Json::Array{Json(1), Json(2)});
  // Every break, nested ones included, uses the given line end, and the text stops at the closing
  // brace.
  EXPECT_EQ(doc.dump("\r\n"), "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ]\r\n}");
#ifdef _WIN32
  EXPECT_EQ(Json::platform_line_end(), "\r\n");
#else
  EXPECT_EQ(Json::platform_line_end(), "\n");
#endif
  // With no argument, dump uses the platform line end.
  EXPECT_EQ(doc.dump(), doc.dump(Json::platform_line_end()));
}

TEST(JsonTextForm, MembersKeepInsertionOrderAndAssignmentKeepsThePlace) {
  Json doc = Json::object();
  doc["status"] = Json("running");
  doc["files"] = Json::array();
  // Reassigning status keeps its first place; finished is appended after files.
  doc["status"] = Json("completed");
  doc["finished"] = Json("later");
  EXPECT_EQ(doc.dump("\n"), "{\n  \"status\": \"completed\",\n  \"files\": [],\n  \"finished\": \"later\"\n}");
  EXPECT_TRUE(doc.contains("files"));
  EXPECT_FALSE(doc.contains("missing"));
  // at throws std::out_of_range for an absent key instead of inserting one.
  EXPECT_THROW(doc.at("missing"), std::out_of_range);
}

// Every real and every UTF-8 text must read back to the same value.
TEST(JsonParsing, SerializedValuesReadBackUnchanged) {
  for (const auto& c : text_cases()) {
    // Skips non-UTF-8 cases and non-finite reals, which were written as null and cannot read back
    // as numbers.
    if (!c.reads_back || (c.value.is_double() && !std::isfinite(c.value.as_double()))) continue;
    const Json back = Json::parse(c.text);
    EXPECT_EQ(back, c.value) << c.text;
    if (c.value.is_double()) {
      // -0.0 compares equal to 0.0, so the sign bit is checked separately.
      EXPECT_EQ(std::signbit(back.as_double()), std::signbit(c.value.as_double()));
    }
  }
}

TEST(JsonParsing, AcceptsOrdinaryJsonFromOtherWriters) {
  const Json doc = Json::parse(" { \"a\" : [1, -2.5e3, true, null, \"\\u00E9\\/\"], \"b\": {} } ");
  EXPECT_EQ(doc.at("a").as_array().size(), 5u);
  EXPECT_EQ(doc.at("a").as_array()[0].as_int(), 1);
  EXPECT_EQ(doc.at("a").as_array()[1].as_double(), -2500.0);
  EXPECT_EQ(doc.at("a").as_array()[4].as_string(), "\xC3\xA9/");
  // An integer can also be read as a double.
  EXPECT_EQ(doc.at("a").as_array()[0].as_double(), 1.0);
  EXPECT_TRUE(doc.at("b").is_object());
}

TEST(JsonParsing, MalformedTextIsRefusedWithASentence) {
  // Empty, unclosed, trailing comma, missing colon, leading zero, bare point or exponent, raw tab
  // in a string, unknown escape and a trailing value.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"unterminated", "\"tab\there\"", "nul", "[1] 2",
                          "\"\\x\"", "-", "1e"}) {
    try {
      Json::parse(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("The JSON text is not valid"), std::string::npos);
    }
  }
  // 100000 levels of nesting must also be refused with ValueError.
  EXPECT_THROW(Json::parse(std::string(100000, '[') + std::string(100000, ']')), ValueError);
}

// A Qt application adopts the user's locale; reals must still use a point.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when no comma locale can be activated; the probe then confirms printf really writes a
    // comma, so a pass means reals ignore the locale.
    if (!locale_.active()) GTEST_SKIP() << "no comma-decimal locale is installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.35);
    ASSERT_STREQ(probe, "0,35") << "the locale does not use a decimal comma";
  }

 private:
  fathomly::testing::CommaDecimalLocale locale_;
};

TEST_F(CommaLocale, RealsAreWrittenAndReadWithAPoint) {
  for (const auto& c : text_cases()) EXPECT_EQ(c.value.dump("\n"), c.text);
  // format_real and parsing use a point as well.
  EXPECT_EQ(format_real(0.35), "0.35");
  EXPECT_EQ(Json::parse("[0.35]").as_array()[0].as_double(), 0.35);
}

TEST(Timestamps, LocalTimeWithMicrosecondsAndNoZone) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 4 is May; tm_isdst -1 lets mktime decide whether daylight saving
  // applies.
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto base = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // Whole seconds print with no fraction; any sub-second part prints as six digits.
  EXPECT_EQ(iso_timestamp(base), "2024-05-17T14:03:09");
  EXPECT_EQ(iso_timestamp(base + std::chrono::microseconds(42)), "2024-05-17T14:03:09.000042");
  EXPECT_EQ(iso_timestamp(base + std::chrono::microseconds(999999)), "2024-05-17T14:03:09.999999");
  // Nanoseconds beyond the microsecond are dropped, not rounded up into the next second.
  EXPECT_EQ(iso_timestamp(base + std::chrono::nanoseconds(999999999)), "2024-05-17T14:03:09.999999");
  const std::string now = iso_timestamp_now();
  EXPECT_EQ(now[10], 'T');
  // 19 characters without a fraction, 26 with the point and six digits.
  EXPECT_TRUE(now.size() == 19 || now.size() == 26) << now;
}

}  // namespace
}  // namespace fathomly
