#pragma once
// The completion token the panel's coroutines use where a failure is an answer, not an exception:
// `auto [error, n] = co_await socket.async_read_some(buffer, kNoThrow);`

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace panel {

inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace panel
