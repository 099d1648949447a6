/*
 * Builds the worker and blocking thread pools, sized by core count, and stops them in a fixed
 * order.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace qm::rt {

namespace {

std::size_t cores() {
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

// 3 cores give 3 workers and 8 blocking threads; 6 give 6 and 12.
Runtime::Runtime() : Runtime(cores(), std::max<std::size_t>(8, 2 * cores())) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers, "qm-worker"), blocking_(blocking, "qm-blocking") {}

void Runtime::shutdown() {
    blocking_.shutdown();
    workers_.shutdown();
}

}  // namespace qm::rt
