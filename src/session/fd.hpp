/*
 * Gives a raw descriptor one owner at a time: a move leaves -1 in the source, so its destructor
 * does not close the number again, and release passes the duty of closing to the caller.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace qm::session {

// Owns a file descriptor and closes it; -1 for none.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace qm::session
