#pragma once

// asio is header-only; its standalone form needs no Boost.
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace qm::rt {

// An asynchronous operation written as a coroutine: `co_await` on it from another Task, start it
// as a command task (Pool::spawn) or run it to completion on the calling thread (block_on). A
// Task that waits (for a lock, a blocking job) suspends and holds no thread meanwhile. Tasks of
// this program report failures in their value and throw nothing.
//
// g++ 12 destroys a lambda twice when the lambda is made inside a `co_await` expression as an
// argument of the awaited call: name the lambda first and move it in.
template <class T>
using Task = asio::awaitable<T>;

}  // namespace qm::rt
