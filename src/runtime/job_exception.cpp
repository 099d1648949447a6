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

}  // namespace

void report_job_exception(std::string_view pool, std::string_view kind,
                          const std::exception_ptr& error) noexcept {
    const char* what = error ? text_of(error) : "no exception";
    // One write for the line, with no allocation: the exception may be the lack of memory.
    char line[512];
    const int length = std::snprintf(line, sizeof line,
                                     "Quillmarch: a job of the pool %.*s (%.*s) ended with an "
                                     "exception: %s\n",
                                     static_cast<int>(pool.size()), pool.data(),
                                     static_cast<int>(kind.size()), kind.data(), what);
    if (length > 0) {
        const auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
        if (size == sizeof line - 1) {
            line[size - 1] = '\n';
        }
        std::fwrite(line, 1, size, stderr);
    }
}

}  // namespace qm::rt
