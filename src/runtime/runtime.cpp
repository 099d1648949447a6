#include "runtime/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace qm::rt {

namespace {

std::mutex current_mutex;
std::shared_ptr<Runtime> current_runtime;

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers, "qm-worker"), blocking_(blocking, "qm-blocking") {}

void Runtime::shutdown() {
    workers_.shutdown();
    blocking_.shutdown();
}

std::shared_ptr<Runtime> Runtime::current() {
    std::lock_guard lock(current_mutex);
    if (!current_runtime) {
        const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
        current_runtime = std::make_shared<Runtime>(cores, std::max<std::size_t>(8, 2 * cores));
    }
    return current_runtime;
}

std::shared_ptr<Runtime> Runtime::install(std::shared_ptr<Runtime> runtime) {
    std::lock_guard lock(current_mutex);
    return std::exchange(current_runtime, std::move(runtime));
}

}  // namespace qm::rt
