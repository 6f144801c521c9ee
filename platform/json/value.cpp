/*
 * Converts between `Value` and nlohmann's two tree types, and holds two of the accessors of
 * `Value`. The four public functions at the end choose a tree type for `to_tree` or `from_tree`,
 * which recurse once per nesting level and leave their input unchanged. An object here may hold a
 * key twice while a tree may not, so lookup and conversion both settle on the last value.
 */
#include "platform/json/value.hpp"

#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace platform::json {

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::Double: return std::get<double>(v_);
    default: platform::fatal("json: as_double on a value that is not a number");
  }
}

// Searches from the back so that the last of repeated keys wins. Null means either no such key or
// not an object; otherwise the pointer refers into this value and is only good while its members
// stay in place.
const Value* Value::find(std::string_view key) const {
  const auto* members = std::get_if<Members>(&v_);
  if (!members) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

template <class J>
J to_tree(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return J(nullptr);
    case Kind::Bool: return J(v.as_bool());
    case Kind::Int: return J(v.as_int());
    case Kind::UInt: return J(v.as_uint());
    case Kind::Double: return J(v.as_double());
    case Kind::String: return J(v.as_string());
    case Kind::Array: {
      J a = J::array();
      a.template get_ref<typename J::array_t&>().reserve(v.as_array().size());
      for (const Value& e : v.as_array()) a.push_back(to_tree<J>(e));
      return a;
    }
    case Kind::Object: {
      J o = J::object();
      if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
        // ordered_json finds a key by a linear search, so inserting member by member is
        // quadratic. Members go in directly; a repeated key keeps its first place and its
        // last value, as assignment would.
        auto& members = o.template get_ref<typename J::object_t&>();
        auto& list = static_cast<typename J::object_t::Container&>(members);
        // Maps each key to its index in `list`. The views point at the keys of `v`, which do not
        // move, and not at those in `list`, which may when it grows.
        std::unordered_map<std::string_view, std::size_t> at;
        at.reserve(v.as_object().size());
        for (const auto& [k, e] : v.as_object()) {
          // The size before insertion is the slot a new key will take. With a, b, a the slots are
          // 0 and 1, and the second a overwrites slot 0.
          auto [it, fresh] = at.try_emplace(k, list.size());
          if (fresh) list.emplace_back(k, to_tree<J>(e));
          else list[it->second].second = to_tree<J>(e);
        }
      } else {
        for (const auto& [k, e] : v.as_object()) o[k] = to_tree<J>(e);
      }
      return o;
    }
  }
  platform::fatal("json: a value of no known kind");
}

template <class J>
Value from_tree(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Value(j.template get<double>());
    case nlohmann::json::value_t::string: return Value(j.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(from_tree(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Members m;
      m.reserve(j.size());
      // Members follow the iteration order of the tree: sorted by key for `json`, insertion order
      // for `ordered_json`.
      for (auto it = j.begin(); it != j.end(); ++it) m.emplace_back(it.key(), from_tree(it.value()));
      return Value(std::move(m));
    }
    // JSON has no binary type, so the bytes become an array of numbers, and converting back gives
    // an array too.
    case nlohmann::json::value_t::binary: {
      Array a;
      for (auto byte : j.get_binary()) a.emplace_back(static_cast<std::uint64_t>(byte));
      return Value(std::move(a));
    }
  }
  platform::fatal("json: a value of no known kind");
}

}  // namespace

nlohmann::json to_nlohmann(const Value& v) { return to_tree<nlohmann::json>(v); }
nlohmann::ordered_json to_nlohmann_ordered(const Value& v) { return to_tree<nlohmann::ordered_json>(v); }
Value from_nlohmann(const nlohmann::json& j) { return from_tree(j); }
Value from_nlohmann(const nlohmann::ordered_json& j) { return from_tree(j); }

}  // namespace platform::json
