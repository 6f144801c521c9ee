#pragma once
// The coroutine type every asynchronous function of the system returns.
#include <boost/asio/awaitable.hpp>

namespace platform::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace platform::rt
