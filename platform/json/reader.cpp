/*
 * Turns parsed JSON values into records, enums and scalars, and words the error when a value does
 * not fit. RecordReader first maps its fields to members; each field read then looks up its slot
 * and keeps the failure standing earliest in the document, so callers may read fields in any
 * order. Error builders given a Value also note, per thread, which value the message is about.
 * from_str clears that note before decoding and with_position uses it afterwards, so decoders can
 * pass plain strings and still get a position.
 */
#include "platform/json/reader.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

namespace platform::json {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Missing fields are reported only when nothing earlier in the document failed.
constexpr std::size_t kMissingRank = kNone - 1;

[[noreturn]] void broken(std::string_view what, std::string_view detail) {
  platform::fatal(fmt::format("{}: {}", what, detail));
}

// to_chars gives the shortest text that reads back as the same double, so 5.0 comes out as "5".
// The added ".0" keeps it from looking like an integer, while 1.5 and 1e+100 already hold a
// searched character.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 'n': inf and nan
  return s;
}

// Debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", c);
        else out += c;
    }
  }
  out += '"';
  return out;
}

std::string struct_name(std::string_view name) { return fmt::format("struct {}", name); }

// The value the last error message was made about, on this thread.
struct ErrorSite {
  // Not owned: valid only as long as the decoded document, which from_str keeps alive until
  // with_position has run.
  const Value* value = nullptr;
  std::string message;
};
thread_local ErrorSite error_site;

std::string located(const Value& v, std::string message) {
  error_site.value = &v;
  error_site.message = message;
  return message;
}

}  // namespace

namespace detail {

void clear_error_site() { error_site = ErrorSite{}; }

// Empties the site, so that one note serves one error. A position is added only if the message
// still equals the noted one; a decoder that rewrote the text gets it back unchanged. The
// comparison must come before end() is read through the pointer.
std::string with_position(std::string error, std::string_view text) {
  ErrorSite site = std::move(error_site);
  clear_error_site();
  if (!site.value || site.message != error || !site.value->end()) return error;
  return error + position_suffix(text, *site.value->end());
}

}  // namespace detail

std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Kind::Int: return fmt::format("integer `{}`", v.as_int());
    case Kind::UInt: return fmt::format("integer `{}`", v.as_uint());
    case Kind::Double: return fmt::format("floating point `{}`", float_text(v.as_double()));
    case Kind::String: return fmt::format("string {}", quoted(v.as_string()));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  platform::fatal("json: a value of no known kind");
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return located(v, fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return located(v, fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants) {
  std::string out = fmt::format("unknown variant `{}`, ", got);
  switch (variants.size()) {
    case 0: return out + "there are no variants";
    case 1: return out + fmt::format("expected `{}`", variants[0]);
    case 2: return out + fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", variants[i]);
      }
      return out;
  }
}

std::string invalid_length(std::size_t got, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", got, expected);
}

// ---- RecordReader ----

RecordReader::RecordReader(const Value& v, std::string_view name,
                           std::initializer_list<std::string_view> fields)
    : value_(&v), name_(name) {
  if (fields.size() > kMaxFields) broken("record with too many fields", name);
  for (std::string_view f : fields) fields_[field_count_++] = f;
  member_.fill(kNone);
  if (v.is_object()) {
    const Members& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::string_view key = members[i].first;
      for (std::size_t f = 0; f < field_count_; ++f) {
        if (fields_[f] != key) continue;
        if (member_[f] != kNone) {
          // The rank is that of the second occurrence. In {"a":1,"b":"x","a":2} it is 2, so a type
          // error in b, rank 1, still replaces this one when b is read. Stopping here loses
          // nothing: later members would rank higher, and their fields, left at kNone, are
          // skipped.
          fail(i, located(members[i].second, duplicate_field(key)));
          return;
        }
        member_[f] = i;
        break;
      }
    }
  } else if (v.is_array()) {
    array_form_ = true;
    std::size_t n = v.as_array().size();
    if (n > field_count_) {
      // Ranked just past the last known field, so a bad value in a known element is reported
      // first. A short array is not refused here, because the absent fields may be optional.
      fail(field_count_,
           located(v, invalid_length(n, fmt::format("struct {} with {} elements", name_, field_count_))));
    }
  } else {
    // No rank is below 0, so every later field read is skipped.
    fail(0, invalid_type(v, struct_name(name_)));
  }
}

RecordReader::Slot RecordReader::slot(std::string_view key) const {
  std::size_t f = 0;
  while (f < field_count_ && fields_[f] != key) ++f;
  if (f == field_count_) broken("record field not in its field list", fmt::format("{}.{}", name_, key));
  if (array_form_) {
    const Array& a = value_->as_array();
    if (f < a.size()) return {&a[f], f};
    return {nullptr, a.size()};
  }
  if (!value_->is_object() || member_[f] == kNone) return {nullptr, kMissingRank};
  return {&value_->as_object()[member_[f]].second, member_[f]};
}

void RecordReader::fail(std::size_t rank, std::string message) {
  // The lowest rank wins and a tie keeps the earlier failure, so of several missing fields the one
  // read first is reported. skip() makes the same test before decoding, which also stops a field
  // that cannot win from overwriting the error site.
  if (failed_ && rank >= fail_rank_) return;
  failed_ = true;
  fail_rank_ = rank;
  error_ = std::move(message);
}

void RecordReader::fail_missing(std::string_view key, std::size_t rank) {
  if (array_form_) {
    fail(rank, located(*value_, invalid_length(value_->as_array().size(),
                                               fmt::format("struct {} with {} elements", name_, field_count_))));
  } else {
    fail(rank, located(*value_, missing_field(key)));
  }
}

// ---- TaggedReader ----

TaggedReader::TaggedReader(const Value& v, std::string_view name,
                           std::initializer_list<std::string_view> variants, std::string_view tag)
    : value_(&v) {
  if (!v.is_object()) {
    error_ = invalid_type(v, fmt::format("internally tagged enum {}", name));
    return;
  }
  const Value* tag_value = nullptr;
  for (const auto& [k, e] : v.as_object()) {
    // The scan runs to the end before the tag's value is looked at, so a second tag is reported
    // even when the first names an unknown variant.
    if (k != tag) continue;
    if (tag_value) {
      error_ = located(e, duplicate_field(tag));
      return;
    }
    tag_value = &e;
  }
  if (!tag_value) {
    error_ = located(v, missing_field(tag));
    return;
  }
  if (!tag_value->is_string()) {
    error_ = invalid_type(*tag_value, "variant identifier");
    return;
  }
  const std::string& got = tag_value->as_string();
  for (auto it = variants.begin(); it != variants.end(); ++it) {
    if (*it == got) {
      // Follows the order of the caller's list, so a switch on index() must change with it. After
      // a failure it stays 0, the same as the first variant: check ok() first.
      index_ = static_cast<std::size_t>(it - variants.begin());
      return;
    }
  }
  error_ = located(*tag_value, unknown_variant(got, std::span<const std::string_view>(variants.begin(), variants.size())));
}

// ---- scalars ----

namespace detail {

Result<std::size_t, std::string> enum_index(const Value& v, std::string_view name,
                                            std::span<const std::string_view> variants) {
  const std::string* got = nullptr;
  if (v.is_string()) {
    got = &v.as_string();
  } else if (v.is_object()) {
    const Members& m = v.as_object();
    if (m.size() != 1) return err(located(v, invalid_length(m.size(), "map with a single key")));
    got = &m[0].first;
  } else {
    return err(invalid_type(v, fmt::format("enum {}", name)));
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] != *got) continue;
    // Checked once the name has matched: an unknown name is reported as such, while {"core":1}
    // with a known name complains about the integer.
    if (v.is_object() && !v.as_object()[0].second.is_null()) {
      return err(invalid_type(v.as_object()[0].second, "unit variant"));
    }
    return i;
  }
  return err(located(v, unknown_variant(*got, variants)));
}

Result<std::int64_t, std::string> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                              std::string_view type_name) {
  switch (v.kind()) {
    case Kind::Int:
      if (v.as_int() < min || v.as_int() > max) return err(invalid_value(v, type_name));
      return v.as_int();
    case Kind::UInt:
      // Compared as unsigned, so values above INT64_MAX cannot wrap to negative ones; this needs
      // max to be zero or more. For i8, 300 exceeds 127 and is an invalid value, not an invalid
      // type.
      if (v.as_uint() > static_cast<std::uint64_t>(max)) return err(invalid_value(v, type_name));
      return static_cast<std::int64_t>(v.as_uint());
    default: return err(invalid_type(v, type_name));
  }
}

Result<std::uint64_t, std::string> read_unsigned(const Value& v, std::uint64_t max,
                                                 std::string_view type_name) {
  switch (v.kind()) {
    // The parser gives non-negative integers as UInt, so an Int read from a text is negative. It
    // is refused as a wrong value, not a wrong type.
    case Kind::Int: return err(invalid_value(v, type_name));
    case Kind::UInt:
      if (v.as_uint() > max) return err(invalid_value(v, type_name));
      return v.as_uint();
    default: return err(invalid_type(v, type_name));
  }
}

}  // namespace detail

Result<bool, std::string> Decode<bool>::read(const Value& v) {
  if (!v.is_bool()) return err(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string, std::string> Decode<std::string>::read(const Value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.as_string();
}

Result<double, std::string> Decode<double>::read(const Value& v) {
  if (!v.is_number()) return err(invalid_type(v, "f64"));
  return v.as_double();
}

Result<nlohmann::json, std::string> Decode<nlohmann::json>::read(const Value& v) {
  return to_nlohmann(v);
}

}  // namespace platform::json
