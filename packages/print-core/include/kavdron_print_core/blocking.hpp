#pragma once
// Printer work that blocks (sockets, USB transfers, rendering) runs away from the
// runtime's workers through this one function, so where such work runs is decided here.
#include <exception>
#include <type_traits>
#include <utility>

#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_print_core {

// Runs f (which returns a Result<T, PrintError>) on the blocking pool and answers
// its result; a job that ends without one answers internal.
template <class F>
auto blocking(F f) -> platform::rt::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  try {
    auto job = platform::rt::blocking(std::move(f));
    co_return co_await std::move(job);
  } catch (...) {
  }
  co_return platform::err(error::err(error::Code::internal, error::msg::internal));
}

}  // namespace kavdron_print_core
