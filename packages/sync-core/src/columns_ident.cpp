/*
 * Accepts names made of ASCII letters, digits and underscores that don't start with a digit: "_a1"
 * passes, while "1a", "a-b" and an empty name fail.
 */
#include "kavdron_sync_core/columns.hpp"

namespace kavdron_sync_core::columns {

namespace {
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_ident(std::string_view name) {
  if (name.empty()) return false;
  if (!letter(name.front()) && name.front() != '_') return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !digit(c) && c != '_') return false;
  }
  return true;
}

}  // namespace kavdron_sync_core::columns
