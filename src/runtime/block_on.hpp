#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "runtime/task.hpp"

namespace qm::rt {

// The blocking driver: runs `task` to completion on the calling thread and returns its value.
// For the threads that are no task of the runtime (the capture thread, tests):
// whatever the task waits for (a lock, a job of the blocking pool) is waited for on this thread,
// which serves nothing else meanwhile.
template <class T>
T block_on(Task<T> task) {
    asio::io_context context(1);
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T result) {
        if (error) {
            failure = error;
        } else {
            value.emplace(std::move(result));
        }
    });
    // Returns once nothing is pending: the task has ended, or nothing can ever resume it.
    context.run();
    if (failure) {
        std::rethrow_exception(failure);  // as from a plain call: out of memory, say
    }
    if (!value) {
        std::fputs("quillmarch: a task run to completion was abandoned unfinished\n", stderr);
        std::abort();
    }
    return std::move(*value);
}

}  // namespace qm::rt
