/*
 * Builds the display text of a SyncError by visiting the variant it holds, with one lambda for
 * each kind of failure.
 */
#include "kavdron_sync_core/error.hpp"

#include <fmt/format.h>

namespace kavdron_sync_core {

namespace {
// Merges the call operators of several lambdas into one overload set, so std::visit selects by the
// held type; an alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string SyncError::display() const {
  return std::visit(
      Overload{
          [](const Http& e) { return fmt::format("HTTP {} {}: {}", e.status, e.code, e.message); },
          [](const Transport& e) { return fmt::format("transport: {}", e.text); },
          [](const Decode& e) { return fmt::format("decode: {}", e.text); },
          [](const NoToken&) { return std::string("no access token"); },
          [](const Db& e) { return fmt::format("db: {}", e.text); },
      },
      v_);
}

}  // namespace kavdron_sync_core
