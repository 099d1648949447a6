#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/pasteboard.hpp"

namespace qm::test {

// An in-memory pasteboard: holds at most one text and one image, counts reads and writes, and
// can be told to fail its writes. Like the desktop's pasteboard, it hands out the same object for
// as long as its content is unchanged.
class FakePasteboard final : public Pasteboard {
  public:
    void set_text(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::make_shared<const std::string>(std::move(text));
        image_.reset();
    }
    void set_image(PasteboardImage image) {
        std::lock_guard lock(mutex_);
        image_ = std::make_shared<const PasteboardImage>(std::move(image));
        text_.reset();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.reset();
        image_.reset();
    }
    void fail_writes(bool fail) {
        std::lock_guard lock(mutex_);
        fail_writes_ = fail;
    }

    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_ ? std::optional(*text_) : std::nullopt;
    }
    std::optional<PasteboardImage> image() const {
        std::lock_guard lock(mutex_);
        return image_ ? std::optional(*image_) : std::nullopt;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // Waits until the pasteboard has been read at least `count` times in all.
    bool wait_for_reads(int count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reads_ >= count; });
    }

    std::expected<PasteboardText, PasteboardError> read_text() override {
        std::lock_guard lock(mutex_);
        note_read();
        if (!text_) {
            return std::unexpected(PasteboardError{"no text"});
        }
        return text_;
    }
    std::expected<PasteboardPicture, PasteboardError> read_image() override {
        std::lock_guard lock(mutex_);
        if (!image_) {
            return std::unexpected(PasteboardError{"no image"});
        }
        return image_;
    }
    std::expected<void, PasteboardError> write_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (fail_writes_) {
            return std::unexpected(PasteboardError{"write refused"});
        }
        text_ = std::make_shared<const std::string>(text);
        image_.reset();
        return {};
    }
    std::expected<void, PasteboardError> write_image(const PasteboardImage& image) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (fail_writes_) {
            return std::unexpected(PasteboardError{"write refused"});
        }
        image_ = std::make_shared<const PasteboardImage>(image);
        text_.reset();
        return {};
    }

  private:
    void note_read() {
        ++reads_;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PasteboardText text_;
    PasteboardPicture image_;
    bool fail_writes_ = false;
    int reads_ = 0;
    int writes_ = 0;
};

// Hands out one FakePasteboard, or none while it is made unavailable.
class FakePasteboardProvider final : public PasteboardProvider {
  public:
    explicit FakePasteboardProvider(
        std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>())
        : pasteboard_(std::move(pasteboard)) {}

    std::shared_ptr<Pasteboard> general_pasteboard() override {
        if (on_request_) {
            on_request_();
        }
        std::lock_guard lock(mutex_);
        ++requests_;
        changed_.notify_all();
        if (!available_) {
            return nullptr;
        }
        return pasteboard_;
    }

    // Called at the start of every request, on the requesting thread, before the request counts
    // (so that what it records is seen by whoever waits for the count). Set it before any request.
    void on_request(std::function<void()> callback) { on_request_ = std::move(callback); }

    void set_available(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool wait_for_requests(int count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_ >= count; });
    }

    FakePasteboard& pasteboard() const { return *pasteboard_; }

  private:
    std::shared_ptr<FakePasteboard> pasteboard_;
    std::function<void()> on_request_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool available_ = true;
    int requests_ = 0;
};

}  // namespace qm::test
