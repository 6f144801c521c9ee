#pragma once
// The access-control list: which of the shell's and its plugins' operations the page in
// each window may call, from which pages, and on which paths and URLs. Data the
// application builds once with its configuration; read-only afterwards.
//
// Operations are keyed "<area>:<operation>" ("fs:write_text_file", "event:listen"); a page
// addresses one as the command "plugin:<area>|<operation>".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::shell {

// One member: a path pattern ("$DOWNLOAD/*") or a URL pattern ("https://*").
struct ScopeValue {
  std::optional<std::string> path;
  std::optional<std::string> url;
};

struct ScopeRecord {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct Grant {
  std::vector<std::string> windows;   // label patterns; "*" is any run of characters
  std::vector<std::string> webviews;  // label patterns (matching is by window label only)
  bool local = true;                  // pages the application serves itself
  std::optional<std::string> remote;  // a remote URL pattern, instead of local pages
  std::optional<std::uint64_t> scope;  // a command-scope number
};

// What a call is handed once its access check passed: the scope records that apply to it.
struct Admission {
  std::vector<const ScopeRecord*> records;
};

struct Acl {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;  // by area ("fs", "opener")

  // Whether the page in `window` (served by the application when `local`) may call `op`;
  // the refusal names both.
  Result<Admission, std::string> admit(std::string_view op, std::string_view window, bool local) const;
};

// "*" stands for any run of characters, slashes included; every other character is itself,
// or either case of an ASCII letter when `ascii_case` is off.
bool glob_match(std::string_view pattern, std::string_view text, bool ascii_case = true);

// "plugin:fs|write_file" -> "fs:write_file"; none for a program command.
std::optional<std::string> operation_key(std::string_view command);

// "`{op}` is not allowed in window `{window}`" and the text for pages from elsewhere.
std::string not_allowed(std::string_view op, std::string_view window);
std::string not_local(std::string_view op, std::string_view window);
// "`{op}` is not supported by this build"
std::string not_supported(std::string_view op);

}  // namespace platform::shell
