#pragma once
// An ordered JSON value and the one text form shared by the conversion report
// and the self-test verdict.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fathomly {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;  // members keep insertion order

  Json() : value_(nullptr) {}
  Json(std::nullptr_t) : value_(nullptr) {}
  Json(bool b) : value_(b) {}
  Json(int i) : value_(static_cast<std::int64_t>(i)) {}
  Json(std::int64_t i) : value_(i) {}
  Json(std::size_t i) : value_(static_cast<std::int64_t>(i)) {}
  Json(double d) : value_(d) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(Array a) : value_(std::move(a)) {}
  Json(Object o) : value_(std::move(o)) {}

  static Json array() { return Json(Array{}); }
  static Json object() { return Json(Object{}); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool is_bool() const { return std::holds_alternative<bool>(value_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(value_); }
  bool is_double() const { return std::holds_alternative<double>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  bool is_array() const { return std::holds_alternative<Array>(value_); }
  bool is_object() const { return std::holds_alternative<Object>(value_); }

  bool as_bool() const { return std::get<bool>(value_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(value_); }
  double as_double() const;  // an integer reads as its double
  const std::string& as_string() const { return std::get<std::string>(value_); }
  const Array& as_array() const { return std::get<Array>(value_); }
  Array& as_array() { return std::get<Array>(value_); }
  const Object& as_object() const { return std::get<Object>(value_); }
  Object& as_object() { return std::get<Object>(value_); }

  // Object access: operator[] appends a null member when the key is new.
  Json& operator[](const std::string& key);
  const Json& at(const std::string& key) const;  // throws std::out_of_range
  bool contains(const std::string& key) const;
  void push_back(Json value) { as_array().push_back(std::move(value)); }

  // The text form: two-space indentation, ASCII-only escapes, shortest
  // round-trip reals, `line_end` between lines, no final line end.
  std::string dump(const std::string& line_end = platform_line_end()) const;

  // Parses JSON text (the tests read the written files back with it).
  static Json parse(const std::string& text);

  static std::string platform_line_end();

  bool operator==(const Json&) const = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> value_;
};

// A real in the text form: the shortest digits that read back as the same
// double, always with a point or an exponent ("1.0", "0.35", "1e-05", "1e+16");
// independent of the process locale. Non-finite values, which JSON cannot
// hold, are written as "null".
std::string format_real(double value);

// Local time without zone, "YYYY-MM-DDTHH:MM:SS.ffffff" (fraction left out when zero).
std::string iso_timestamp(std::chrono::system_clock::time_point when);
std::string iso_timestamp_now();

}  // namespace fathomly
