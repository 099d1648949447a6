#pragma once

#include <memory>

namespace qm::test {

// Takes CLIPBOARD with a window of a connection whose events nobody reads: an owner that never
// answers a request. Kept apart from the tests because Xlib's macros clash with GoogleTest.
class SilentOwner {
  public:
    SilentOwner();
    ~SilentOwner();
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace qm::test
