#pragma once

#include <exception>
#include <string_view>

namespace qm::rt {

// A job of a pool ended with an exception, which no job of this program throws on purpose (out
// of memory, say): a fault of the program. Writes one line to standard error that names the pool,
// the job's kind and the exception's text; the pool goes on with its next job. Never throws.
void report_job_exception(std::string_view pool, std::string_view kind,
                          const std::exception_ptr& error) noexcept;

}  // namespace qm::rt
