/*
 * Decides whether a window's page may call an operation, and words the refusals. A command becomes
 * an "area:operation" key, admit looks that key up among the denials and then the grants, and
 * glob_match compares window labels with their patterns. An admitted call gets the scope records
 * that apply to it.
 */
#include "platform/shell/acl.hpp"

#include <fmt/format.h>

namespace platform::shell {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool ascii_case) {
  auto same = [ascii_case](char a, char b) { return ascii_case ? a == b : lower(a) == lower(b); };
  // Iterative, with one back-track point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes after it. With "*ab" on "aab",
      // the first "a" matches, "b" fails on the second "a", so the star takes one character and
      // "ab" then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so whatever is left of the pattern beyond stars means no match.
  return p == pattern.size();
}

std::optional<std::string> operation_key(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  auto rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::string(rest);
  return fmt::format("{}:{}", rest.substr(0, bar), rest.substr(bar + 1));
}

std::string not_allowed(std::string_view op, std::string_view window) {
  return fmt::format("`{}` is not allowed in window `{}`", op, window);
}

std::string not_local(std::string_view op, std::string_view window) {
  return fmt::format("`{}` is not allowed from a page the application does not serve (window `{}`)", op,
                     window);
}

std::string not_supported(std::string_view op) { return fmt::format("`{}` is not supported by this build", op); }

namespace {

bool matches(const Grant& g, std::string_view window, bool local) {
  if (local != g.local) return false;
  for (const auto& pattern : g.windows)
    if (glob_match(pattern, window)) return true;
  return false;
}

}  // namespace

Result<Admission, std::string> Acl::admit(std::string_view op, std::string_view window, bool local) const {
  // Denials come first: one that matches refuses the call whatever the grants say.
  if (auto d = denied.find(op); d != denied.end())
    for (const auto& g : d->second)
      if (matches(g, window, local)) return err(not_allowed(op, window));
  auto a = allowed.find(op);
  if (a == allowed.end()) return err(local ? not_allowed(op, window) : not_local(op, window));
  Admission out;
  bool granted = false;
  // The loop does not stop at the first match, because each matching grant may add its own scope
  // record.
  for (const auto& g : a->second) {
    if (!matches(g, window, local)) continue;
    granted = true;
    if (!g.scope) continue;
    if (auto s = command_scopes.find(*g.scope); s != command_scopes.end()) out.records.push_back(&s->second);
  }
  if (!granted) return err(local ? not_allowed(op, window) : not_local(op, window));
  // "fs:write_file" gives the area "fs", whose record is added for its operations alike. The
  // records are pointers into this Acl, so it must outlive the Admission and stay unchanged.
  auto area = op.substr(0, op.find(':'));
  if (auto s = global_scopes.find(area); s != global_scopes.end()) out.records.push_back(&s->second);
  return out;
}

}  // namespace platform::shell
