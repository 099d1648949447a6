#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qm::test {

// Raw X clients for the tests, kept apart from them because Xlib's macros clash with GoogleTest.

// Takes CLIPBOARD with a window of a connection whose events nobody reads: an owner that never
// answers a request.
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

// Owns CLIPBOARD and answers every request by starting an INCR transfer, sends `chunks` chunks
// of data and then falls silent: an owner that stops in the middle of a large transfer.
class StalledIncrOwner {
  public:
    explicit StalledIncrOwner(int chunks);
    ~StalledIncrOwner();
    StalledIncrOwner(const StalledIncrOwner&) = delete;
    StalledIncrOwner& operator=(const StalledIncrOwner&) = delete;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Owns CLIPBOARD and answers every request by starting an INCR transfer whose chunks come
// `pause` apart and never end: an owner that keeps answering, too slowly to finish.
class TricklingIncrOwner {
  public:
    explicit TricklingIncrOwner(std::chrono::milliseconds pause);
    ~TricklingIncrOwner();
    TricklingIncrOwner(const TricklingIncrOwner&) = delete;
    TricklingIncrOwner& operator=(const TricklingIncrOwner&) = delete;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Asks for the clipboard's UTF8_STRING and then never reads the answer: a requestor that leaves
// an INCR transfer hanging after its start.
class StalledRequestor {
  public:
    StalledRequestor();
    ~StalledRequestor();
    StalledRequestor(const StalledRequestor&) = delete;
    StalledRequestor& operator=(const StalledRequestor&) = delete;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Owns CLIPBOARD on `display` (empty: $DISPLAY) and serves a text as UTF8_STRING, counting the
// requests it answers. `take_again` changes the text and takes the clipboard anew with the same
// window, as an owner does whose content changed. Its connection survives the server going away.
class CountingOwner {
  public:
    explicit CountingOwner(std::string text, const std::string& display = {});
    ~CountingOwner();
    CountingOwner(const CountingOwner&) = delete;
    CountingOwner& operator=(const CountingOwner&) = delete;

    int requests() const;
    // Returns once the server has the new ownership.
    void take_again(std::string text);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Reads the clipboard's UTF8_STRING through the selection client with a byte limit: the text, or
// the name of the failure ("too_large", "refused", ...).
std::string read_text_with_limit(std::size_t limit);

// The selection client's deadlines for a read: the quiet time after which it gives up on an
// owner, and the longest a read may take however the owner answers.
std::chrono::milliseconds read_silence();
std::chrono::milliseconds read_total();

// Notes the current owner of CLIPBOARD; `wait_for_change` then waits until another window owns
// it. xclip -i hands the selection to a background process that may take it only after the
// command itself has ended.
class OwnerWatch {
  public:
    OwnerWatch();
    ~OwnerWatch();
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    bool wait_for_change(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace qm::test
