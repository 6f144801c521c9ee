/*
 * Maps JSON from either of two tree types to SQL values. A visitor for each tree picks the case
 * and calls `out` with the result; from_json() collects that into a Value, while bind_tree()
 * passes it straight to a statement. Both visitors must agree on the same JSON, so a change to one
 * needs its match in the other.
 */
#include "platform/sqlite/value.hpp"

#include <limits>
#include <type_traits>
#include <utility>

#include "platform/json/writer.hpp"
#include "platform/sqlite/statement.hpp"

namespace platform::sqlite {

namespace {

// The rule, once: calls `out` with the SQL value `value` stands for, as std::monostate,
// std::int64_t, double, or its text: a std::string_view of the string itself, or a
// std::string made for it. The cases both trees share:
template <class Out>
auto unsigned_value(std::uint64_t u, Out& out) {
  // 9223372036854775807 goes out as an integer and 9223372036854775808 as a double. Large values
  // may be rounded there: 18446744073709551615 becomes 18446744073709551616.0.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return out(static_cast<std::int64_t>(u));
  return out(static_cast<double>(u));
}

// The view points into `s`, so `out` has to use or copy it while the JSON tree is alive. A
// rewritten text is handed over as a string of its own.
template <class Out>
auto text_value(const std::string& s, JsonRule rule, Out& out) {
  if (rule.rewrite_text != nullptr) {
    if (auto rewritten = rule.rewrite_text(s)) return out(std::move(*rewritten));
  }
  return out(std::string_view(s));
}

// An indent of -1 gives compact text, and non-ASCII characters are written as they are. The
// default error handler would throw on invalid UTF-8.
template <class Out>
auto composite_value(const nlohmann::json& value, Out& out) {
  return out(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The return type is deduced from several returns, so `out` must give the same type for every kind
// of argument. That is why the lambdas passed in spell out theirs.
template <class Out>
auto visit_json(const nlohmann::json& value, JsonRule rule, Out&& out) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    // A discarded value, which nlohmann yields for a failed parse without exceptions, is treated
    // like null.
    case T::discarded:
      break;
    case T::boolean:
      return out(std::int64_t{value.get<bool>() ? 1 : 0});
    case T::number_integer:
      return out(value.get<std::int64_t>());
    case T::number_unsigned:
      return unsigned_value(value.get<std::uint64_t>(), out);
    case T::number_float:
      return out(value.get<double>());
    case T::string:
      return text_value(value.get_ref<const std::string&>(), rule, out);
    case T::array:
    case T::object:
    case T::binary:
      return composite_value(value, out);
  }
  return out(std::monostate{});
}

template <class Out>
auto visit_json(const json::Value& value, JsonRule rule, Out&& out) {
  using K = json::Kind;
  switch (value.kind()) {
    case K::Null:
      break;
    case K::Bool:
      return out(std::int64_t{value.as_bool() ? 1 : 0});
    case K::Int:
      return out(value.as_int());
    case K::UInt:
      return unsigned_value(value.as_uint(), out);
    case K::Double:
      return out(value.as_double());
    case K::String:
      return text_value(value.as_string(), rule, out);
    case K::Array:
    case K::Object: {
      // The text nlohmann's tree of the same value writes: keys in ascending byte order.
      std::string text;
      json::append_value(text, value);
      return out(std::move(text));
    }
  }
  return out(std::monostate{});
}

// The type of `v` selects the bind call at compile time, and the last branch takes both kinds of
// text. A std::string passed as `v` is gone once the lambda returns, so the text must have been
// copied by then.
template <class Tree>
Result<void, Error> bind_tree(Statement& st, int index, const Tree& value, JsonRule rule) {
  return visit_json(value, rule, [&](auto v) -> Result<void, Error> {
    using V = decltype(v);
    if constexpr (std::is_same_v<V, std::monostate>) {
      return st.bind_null(index);
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
      return st.bind_int64(index, v);
    } else if constexpr (std::is_same_v<V, double>) {
      return st.bind_double(index, v);
    } else {
      return st.bind_text(index, v);
    }
  });
}

}  // namespace

Value from_json(const nlohmann::json& value, JsonRule rule) {
  return visit_json(value, rule, [](auto v) -> Value {
    // Value has no view alternative and may outlive the JSON, so the characters are copied here.
    if constexpr (std::is_same_v<decltype(v), std::string_view>) {
      return std::string(v);
    } else {
      return Value(std::move(v));
    }
  });
}

Value from_json(nlohmann::json&& value, JsonRule rule) {
  // Only an unrewritten top-level string has a buffer worth taking; the source string is left
  // moved-from. Everything else goes through the copying overload.
  if (value.is_string() && rule.rewrite_text == nullptr) return std::move(value.get_ref<std::string&>());
  return from_json(std::as_const(value), rule);
}

// Binds without building a Value first, so a string is copied once, by SQLite.
Result<void, Error> Statement::bind_json(int index, const nlohmann::json& value, JsonRule rule) {
  return bind_tree(*this, index, value, rule);
}

Result<void, Error> Statement::bind_json(int index, const json::Value& value, JsonRule rule) {
  return bind_tree(*this, index, value, rule);
}

}  // namespace platform::sqlite
