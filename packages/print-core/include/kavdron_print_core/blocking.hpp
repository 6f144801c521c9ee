#pragma once
// Printer and browser work that blocks (sockets, USB transfers, rendering, child
// processes) runs away from the runtime's workers through device_blocking, so where
// such work runs is decided in this one place.
#include <type_traits>
#include <utility>

#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/device_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_print_core {

// Runs f on the pool for device work and resumes with its result; an exception of f
// is rethrown.
template <class F>
auto device_blocking(F f) -> platform::rt::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  return platform::rt::device_blocking(std::move(f));
}

// device_blocking for f returning a Result<T, PrintError>; a job that ends without a
// result answers internal.
template <class F>
auto blocking(F f) -> platform::rt::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  try {
    auto job = device_blocking(std::move(f));
    co_return co_await std::move(job);
  } catch (...) {
  }
  co_return platform::err(error::err(error::Code::internal, error::msg::internal));
}

}  // namespace kavdron_print_core
