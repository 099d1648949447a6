#include "runtime/job_exception.hpp"

#include <algorithm>
#include <cstdio>

namespace qm::rt {

namespace {

// The exception's own text, as far as it tells one.
const char* text_of(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

// Writes "Quillmarch: <what> ended with an exception: <text>" as one line, cut to a fixed length,
// in one write and with no allocation: the exception may be the lack of memory.
void report(std::string_view what, const std::exception_ptr& error) noexcept {
    const char* text = error ? text_of(error) : "no exception";
    char line[512];
    const int length =
        std::snprintf(line, sizeof line, "Quillmarch: %.*s ended with an exception: %s\n",
                      static_cast<int>(what.size()), what.data(), text);
    if (length > 0) {
        const auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
        if (size == sizeof line - 1) {
            line[size - 1] = '\n';
        }
        std::fwrite(line, 1, size, stderr);
    }
}

}  // namespace

void report_job_exception(std::string_view pool, std::string_view kind,
                          const std::exception_ptr& error) noexcept {
    char what[256];
    const int length = std::snprintf(what, sizeof what, "a job of the pool %.*s (%.*s)",
                                     static_cast<int>(pool.size()), pool.data(),
                                     static_cast<int>(kind.size()), kind.data());
    const std::size_t size =
        length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof what - 1);
    report(std::string_view(what, size), error);
}

void report_waiter_exception(const std::exception_ptr& error) noexcept {
    report("a waiter of a FIFO semaphore", error);
}

}  // namespace qm::rt
