#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <functional>  // std::move_only_function
#include <utility>

namespace qm::rt::detail {

// What resumes a suspended task: the completion handler of the operation it waits for, which is
// posted with the operation's values to the task's own executor, never run on the thread that
// completes the operation. Until then the task's executor counts it as pending work, so that a
// driver of the task (block_on) goes on waiting for it.
template <class... Values>
class Resume {
  public:
    template <class Handler>
    explicit Resume(Handler handler)
        : executor_(asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}

    // Once only.
    void operator()(Values... values) {
        asio::post(executor_,
                   [handler = std::move(handler_), ... values = std::move(values)]() mutable {
                       handler(std::move(values)...);
                   });
    }

  private:
    asio::any_io_executor executor_;
    std::move_only_function<void(Values...)> handler_;
};

}  // namespace qm::rt::detail
