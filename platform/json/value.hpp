#pragma once
// A parsed JSON value that keeps what a strict record reader needs and a
// general-purpose tree drops: object members in document order with repeated
// keys, and whether a number was written as an integer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/fatal.hpp"
#include "platform/core/result.hpp"

namespace platform::json {

// Integers: a negative integer that fits int64 is Int; a non-negative integer
// that fits uint64 is UInt; any other number, and every number written with a
// fraction or an exponent (1.0, 1e2), is Double. Declared before the Array alias, which
// g++ 12's -Wshadow would otherwise report the enumerator as shadowing.
enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;
using Array = std::vector<Value>;
using Members = std::vector<Member>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Integer constructors normalise: non-negative values are stored as UInt.
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) {
    if (i < 0) v_ = i; else v_ = static_cast<std::uint64_t>(i);
  }
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Members m) : v_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors abort when the kind does not match (a programming error).
  bool as_bool() const { return get<bool>(); }
  std::int64_t as_int() const { return get<std::int64_t>(); }    // Kind::Int only
  std::uint64_t as_uint() const { return get<std::uint64_t>(); }  // Kind::UInt only
  double as_double() const;                                       // any number
  const std::string& as_string() const { return get<std::string>(); }
  const Array& as_array() const { return get<Array>(); }
  const Members& as_object() const { return get<Members>(); }
  std::string& as_string() { return get_mut<std::string>(); }
  Array& as_array() { return get_mut<Array>(); }
  Members& as_object() { return get_mut<Members>(); }

  // The last member with this key (as a general-purpose tree would keep it),
  // or nullptr; also nullptr when this is not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

  // Where the value ends in the text it was parsed from (the offset just past its last
  // byte); none for a value built in code. Not part of equality.
  std::optional<std::size_t> end() const {
    return end_ == 0 ? std::nullopt : std::optional<std::size_t>(end_ - 1);
  }
  void set_end(std::size_t offset) { end_ = offset < UINT32_MAX ? static_cast<std::uint32_t>(offset + 1) : 0; }

  // Structural equality; objects compare member by member, in order.
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  template <class T>
  const T& get() const {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    platform::fatal("json: a value read as a kind it is not");
  }
  template <class T>
  T& get_mut() {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    platform::fatal("json: a value changed as a kind it is not");
  }
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Members>
      v_;
  std::uint32_t end_ = 0;  // offset + 1; 0 when unknown
};

// Parses exactly one JSON value from UTF-8 text. Refused: a leading byte order
// mark, invalid UTF-8, anything but JSON white space after the value
// ("trailing characters"), numbers out of double range, nesting deeper than
// 512. Syntax errors end in " at line L column C" (both from 1; the column
// counts bytes).
Result<Value, std::string> parse(std::string_view text);

// " at line L column C" for the byte offset `offset` of `text`: the column counts bytes
// from 1, and the offset just past a value names the value's last byte.
std::string position_suffix(std::string_view text, std::size_t offset);

// Conversions to and from nlohmann's trees. An object holding a key twice keeps
// the last value.
nlohmann::json to_nlohmann(const Value& v);
nlohmann::ordered_json to_nlohmann_ordered(const Value& v);
Value from_nlohmann(const nlohmann::json& j);
Value from_nlohmann(const nlohmann::ordered_json& j);

}  // namespace platform::json
