#pragma once

#include <exception>
#include <string_view>

namespace qm::rt {

// A job of a pool ended with an exception, which no job of this program throws on purpose (out
// of memory, say): a fault of the program. Writes one line to standard error that names the pool,
// the job's kind and the exception's text; the pool goes on with its next job. Never throws.
void report_job_exception(std::string_view pool, std::string_view kind,
                          const std::exception_ptr& error) noexcept;

// A waiter of a FIFO semaphore (or of the FIFO lock, a semaphore of one permit), called with the
// permit that a release passed to it, ended with an exception: a fault of the program, as a job's
// is. Writes one line to standard error with the exception's text; the release goes on with the
// next waiter. Never throws.
void report_waiter_exception(const std::exception_ptr& error) noexcept;

}  // namespace qm::rt
