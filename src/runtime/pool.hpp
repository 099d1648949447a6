#pragma once

#include <cstddef>
#include <functional>  // std::move_only_function
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/job_exception.hpp"
#include "runtime/task.hpp"

namespace asio {
class thread_pool;
}

namespace qm::rt {

namespace detail {

struct Unit {};

template <class F>
using JobResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;

// Runs a job of `pool`: its result, or nothing when it ends with an exception (running out of
// memory on a huge picture, say), which is reported as a job of `kind`. Such a job did not run to
// completion, and the pool thread lives on.
template <class F>
std::optional<JobResult<F>> run_job(F& function, std::string_view pool, std::string_view kind) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            function();
            return Unit{};
        } else {
            return function();
        }
    } catch (...) {
        report_job_exception(pool, kind, std::current_exception());
        return std::nullopt;
    }
}

}  // namespace detail

// A fixed set of named threads serving an asio thread pool. Shutting down stops it, joins the
// threads and drops the jobs that have not started; their waiters learn that they did not
// complete, and so does the waiter of any job posted afterwards.
//
// Every job is given with its kind: a text of static storage (a literal) that says what the job
// is. A job that ends with an exception, which no job of the program throws on purpose, is a
// fault: one line on standard error names the pool and the kind (report_job_exception), and the
// thread goes on with the next job.
class Pool {
  public:
    Pool(std::size_t threads, std::string name);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Safe to call twice and from any thread but the pool's own: a thread of the pool cannot wait
    // for itself to end, so that call is a programming error that ends the process.
    void shutdown();
    bool runs_on_this_thread() const;

    // Runs `task` on one of the pool's threads. A task that throws ends there (and is reported);
    // the thread goes on with the next one. A task that must report its end whatever happens
    // carries the report in what it owns (run_blocking's outcome is told from its destructor).
    //
    // While the pool shuts down, a task may be destroyed uncalled: one posted once the shutdown has
    // begun is destroyed at once, on the posting thread, before `post` returns; one still queued is
    // destroyed on the thread that shuts the pool down, after the running tasks have ended. A task
    // that has started runs to its end, and `shutdown` waits for it.
    void post(std::string_view kind, std::move_only_function<void()> task);

    // Starts the coroutine that `make_task` makes as a task of this pool: it runs on the pool's
    // threads, one step at a time, and holds none of them while it waits. Nobody waits for it.
    // A pool that is shut down destroys `make_task` unstarted, and a task still unfinished when
    // the pool shuts down is destroyed where it stands. A thread outside the pool that needs the
    // task's value waits for it with `submit` (job.hpp).
    void spawn(std::string_view kind, std::move_only_function<Task<void>()> make_task);

    // The name its threads bear, numbered.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::mutex mutex_;  // guards `context_` against a shutdown while a job is being posted
    std::unique_ptr<asio::thread_pool> context_;  // empty once shut down
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> thread_ids_;  // fixed after construction
};

}  // namespace qm::rt
