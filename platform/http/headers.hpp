#pragma once
// Header lists for requests and responses. Names compare case-insensitively.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
  // A sensitive header (a bearer token, a key) is sent but never logged.
  bool sensitive = false;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> list) : list_(list) {}

  void add(std::string name, std::string value, bool sensitive = false) {
    list_.push_back({std::move(name), std::move(value), sensitive});
  }
  // The first header of that name, if any.
  std::optional<std::string_view> find(std::string_view name) const;
  const std::vector<Header>& list() const { return list_; }
  std::vector<Header>& list() { return list_; }
  bool empty() const { return list_.empty(); }
  void clear() { list_.clear(); }

 private:
  std::vector<Header> list_;
};

bool iequals(std::string_view a, std::string_view b);

// A name must be an HTTP token; a value may hold no control character but the tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace platform::http
