#pragma once
// Strict decoding of JSON values into the program's records.
//
// Error texts follow the usual wording of strict JSON decoders, for example
//   missing field `event`            duplicate field `lsn`
//   invalid type: integer `5`, expected a string
//   invalid type: null, expected a boolean
//   invalid value: integer `-1`, expected u64
//   invalid type: floating point `1.5`, expected u8
//   invalid type: string "a", expected struct SyncEvent
//   invalid length 1, expected struct PlanTable with 3 elements
//   unknown variant `Core`, expected one of `core`, `catalog`, `history`
// Decoding errors carry no position (syntax errors from parse() do). A failure
// inside a nested value is passed up unchanged.
//
// A record decoder is a few lines:
//
//   template <> struct platform::json::Decode<PlanTable> {
//     static platform::Result<PlanTable, std::string> read(const platform::json::Value& v) {
//       platform::json::RecordReader r(v, "PlanTable", {"name", "tier", "rows"});
//       PlanTable t;
//       r.required("name", t.name);
//       r.required("tier", t.tier);
//       r.optional("rows", t.rows);  // std::optional<uint64_t>
//       return r.finish(std::move(t));
//     }
//   };
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/fatal.hpp"
#include "platform/core/result.hpp"
#include "platform/json/value.hpp"

namespace platform::json {

// Specialise with: static Result<T, std::string> read(const Value&); a decoder may also
// have  static Result<T, std::string> take(Value&&)  that moves out what it keeps, accepting
// and refusing exactly what read() does.
template <class T, class Enable = void>
struct Decode;

template <class T>
Result<T, std::string> decode(const Value& v) {
  return Decode<T>::read(v);
}

template <class T>
concept Takes = requires(Value&& v) { Decode<T>::take(std::move(v)); };

// From a value the caller gives up: moved where the decoder can, read otherwise.
template <class T>
Result<T, std::string> decode(Value&& v) {
  if constexpr (Takes<T>) return Decode<T>::take(std::move(v));
  else return Decode<T>::read(v);
}

// parse() then decode().
namespace detail {
// Forgets the value the last decoding error was about.
void clear_error_site();
// The error with the position in `text` of the value it is about, when it is the last
// error a decoder made of a value parsed from that text; unchanged otherwise.
std::string with_position(std::string error, std::string_view text);
}  // namespace detail

// Decoding errors of a text name where they are, as syntax errors do; decoding a value
// that arrived already parsed (decode) gives none.
template <class T>
Result<T, std::string> from_str(std::string_view text) {
  auto v = parse(text);
  if (!v) return err(std::move(v).error());
  detail::clear_error_site();
  auto r = Decode<T>::read(*v);
  if (!r) return err(detail::with_position(std::move(r).error(), text));
  return r;
}

// ---- error texts ----

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"a\"", "sequence", "map".
std::string unexpected(const Value& v);
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
std::string invalid_value(const Value& v, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants);
std::string invalid_length(std::size_t got, std::string_view expected);

// ---- records ----

// Reads one record, given as a JSON object or as a JSON array of its field
// values in field order. The field list names every key the record knows: a
// known key given twice fails, unknown keys are ignored.
//
// Field reads never fail by themselves: the first failure is kept and finish()
// reports it. "First" is by position in the document, as a streaming decoder
// would meet it; missing fields come after every other failure.
class RecordReader {
 public:
  static constexpr std::size_t kMaxFields = 48;

  RecordReader(const Value& v, std::string_view name, std::initializer_list<std::string_view> fields);

  // Missing: "missing field `key`" (object) or "invalid length" (array).
  template <class T>
  void required(std::string_view key, T& out) {
    Slot s = slot(key);
    if (skip(s.rank)) return;
    if (!s.value) return fail_missing(key, s.rank);
    read_into(*s.value, s.rank, out);
  }

  // Missing or null: std::nullopt.
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    Slot s = slot(key);
    if (skip(s.rank)) return;
    if (!s.value || s.value->is_null()) {
      out.reset();
      return;
    }
    auto r = Decode<T>::read(*s.value);
    if (r) out = std::move(r).value();
    else fail(s.rank, std::move(r).error());
  }

  // Missing: `out` keeps the value it has (the default). Null is a type error.
  template <class T>
  void defaulted(std::string_view key, T& out) {
    Slot s = slot(key);
    if (skip(s.rank) || !s.value) return;
    read_into(*s.value, s.rank, out);
  }

  bool ok() const { return !failed_; }
  // The first failure; empty while ok().
  const std::string& error() const { return error_; }

  template <class T>
  Result<std::decay_t<T>, std::string> finish(T&& record) {
    if (failed_) return err(error_);
    return std::forward<T>(record);
  }

 private:
  struct Slot {
    const Value* value;
    std::size_t rank;
  };
  Slot slot(std::string_view key) const;
  bool skip(std::size_t rank) const { return failed_ && rank >= fail_rank_; }
  void fail(std::size_t rank, std::string message);
  void fail_missing(std::string_view key, std::size_t rank);

  template <class T>
  bool read_into(const Value& v, std::size_t rank, T& out) {
    auto r = Decode<T>::read(v);
    if (!r) {
      fail(rank, std::move(r).error());
      return false;
    }
    out = std::move(r).value();
    return true;
  }

  const Value* value_;
  std::string_view name_;
  std::array<std::string_view, kMaxFields> fields_{};
  std::size_t field_count_ = 0;
  // Object form: member index of each field's first occurrence (npos: absent).
  std::array<std::size_t, kMaxFields> member_{};
  bool array_form_ = false;
  bool failed_ = false;
  std::size_t fail_rank_ = 0;
  std::string error_;
};

// Reads the tag of an internally tagged record: a JSON object whose key `tag`
// names the variant. The variant's own fields are then read from value() with
// a RecordReader (the tag key is unknown to it and so ignored).
//
//   TaggedReader t(v, "Block", {"text", "row", "divider"});
//   if (!t.ok()) return err(t.error());
//   switch (t.index()) { case 0: { RecordReader r(t.value(), "Text", {"text", "bold"}); ... } }
class TaggedReader {
 public:
  TaggedReader(const Value& v, std::string_view name, std::initializer_list<std::string_view> variants,
               std::string_view tag = "type");
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t index() const { return index_; }  // position in the variant list
  const Value& value() const { return *value_; }

 private:
  const Value* value_;
  std::size_t index_ = 0;
  std::string error_;
};

namespace detail {
Result<std::size_t, std::string> enum_index(const Value& v, std::string_view name,
                                            std::span<const std::string_view> variants);
Result<std::int64_t, std::string> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                              std::string_view type_name);
Result<std::uint64_t, std::string> read_unsigned(const Value& v, std::uint64_t max,
                                                 std::string_view type_name);

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

// A string enum: the variant's name as a JSON string, or an object whose only
// key is the name with the value null. Anything else fails; an unknown name
// lists the variants.
//   return read_enum<Tier>(v, "Tier", {{"core", Tier::Core}, {"catalog", Tier::Catalog}});
template <class E>
Result<E, std::string> read_enum(const Value& v, std::string_view name,
                                 std::initializer_list<std::pair<std::string_view, E>> variants) {
  std::array<std::string_view, 64> names{};
  std::size_t n = 0;
  for (const auto& p : variants) {
    if (n == names.size()) platform::fatal("json: an enumeration with more than 64 names");
    names[n++] = p.first;
  }
  auto i = detail::enum_index(v, name, std::span<const std::string_view>(names.data(), n));
  if (!i) return err(std::move(i).error());
  return (variants.begin() + *i)->second;
}

// ---- decoders of the standard types ----

template <>
struct Decode<bool> {
  static Result<bool, std::string> read(const Value& v);
};
template <>
struct Decode<std::string> {
  static Result<std::string, std::string> read(const Value& v);
  static Result<std::string, std::string> take(Value&& v) {
    if (v.is_string()) return std::move(v.as_string());
    return read(v);
  }
};
// Integers and floats written as integers; expected "f64".
template <>
struct Decode<double> {
  static Result<double, std::string> read(const Value& v);
};
// Any value; an object holding a key twice keeps the last value.
template <>
struct Decode<nlohmann::json> {
  static Result<nlohmann::json, std::string> read(const Value& v);
};
template <>
struct Decode<Value> {
  static Result<Value, std::string> read(const Value& v) { return v; }
};
// A JSON object kept as parsed, for a reader that looks its keys up: accepted and refused
// as Decode<std::map<...>> does, without building a map.
struct Object {
  Value value = Members{};
};
template <>
struct Decode<Object> {
  static Result<Object, std::string> read(const Value& v) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    return Object{v};
  }
  static Result<Object, std::string> take(Value&& v) {
    if (!v.is_object()) return read(v);
    Object out;
    out.value = std::move(v);
    return out;
  }
};

// Integer types: only JSON integers within the type's range ("u8", "i64", ...).
template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T, std::string> read(const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::int_name<T>());
      if (!r) return err(std::move(r).error());
      return static_cast<T>(*r);
    } else {
      auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!r) return err(std::move(r).error());
      return static_cast<T>(*r);
    }
  }
};

// Null is none.
template <class T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>, std::string> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Decode<T>::read(v);
    if (!r) return err(std::move(r).error());
    return std::optional<T>(std::move(r).value());
  }
  static Result<std::optional<T>, std::string> take(Value&& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = decode<T>(std::move(v));
    if (!r) return err(std::move(r).error());
    return std::optional<T>(std::move(r).value());
  }
};

template <class T, class A>
struct Decode<std::vector<T, A>> {
  static Result<std::vector<T, A>, std::string> read(const Value& v) {
    if (!v.is_array()) return err(invalid_type(v, "a sequence"));
    std::vector<T, A> out;
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      auto r = Decode<T>::read(e);
      if (!r) return err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
  static Result<std::vector<T, A>, std::string> take(Value&& v) {
    if (!v.is_array()) return read(v);
    std::vector<T, A> out;
    out.reserve(v.as_array().size());
    for (Value& e : v.as_array()) {
      auto r = decode<T>(std::move(e));
      if (!r) return err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

// A JSON object from text keys to values (nlohmann::json::object_t is one);
// a key given twice keeps the last value.
template <class T, class C, class A>
struct Decode<std::map<std::string, T, C, A>> {
  static Result<std::map<std::string, T, C, A>, std::string> read(const Value& v) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    std::map<std::string, T, C, A> out;
    for (const auto& [k, e] : v.as_object()) {
      auto r = Decode<T>::read(e);
      if (!r) return err(std::move(r).error());
      out.insert_or_assign(k, std::move(r).value());
    }
    return out;
  }
};

}  // namespace platform::json
