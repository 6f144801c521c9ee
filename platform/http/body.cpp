#include "platform/http/body.hpp"

namespace platform::http {

namespace {

// The decoded value is later written out recursively; a body nested deeper
// than any document we expect would overflow the stack there.
constexpr int kMaxNesting = 128;

// Counts brackets outside strings; a malformed body is left to the parser.
bool nesting_too_deep(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Error decode_error(std::string_view detail) {
  return Error{Error::Kind::Decode, "error decoding response body: " + std::string(detail), 0};
}

Result<nlohmann::json, Error> json_body(std::string_view body) {
  // nlohmann's parser skips a byte order mark; the program's other JSON readers refuse one.
  if (body.starts_with("\xEF\xBB\xBF")) return err(decode_error("byte order mark not allowed at line 1 column 1"));
  if (nesting_too_deep(body)) return err(decode_error("recursion limit exceeded"));
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again for the parser's own description of what went wrong.
    try {
      auto unused = nlohmann::json::parse(body);
      (void)unused;
    } catch (const nlohmann::json::exception& e) {
      return err(decode_error(e.what()));
    }
    return err(decode_error("invalid JSON"));
  }
  return value;
}

}  // namespace platform::http
