#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/pasteboard.hpp"

namespace qm::test {

// Hands out the pasteboards of another provider and counts the text reads begun through them, so
// that a test can wait for the capture loop's looks at a real pasteboard as it does with the fake
// one: the loop begins each look with one text read.
class CountingPasteboardProvider final : public PasteboardProvider {
  public:
    explicit CountingPasteboardProvider(std::shared_ptr<PasteboardProvider> inner)
        : inner_(std::move(inner)) {}

    std::shared_ptr<Pasteboard> general_pasteboard() override {
        auto pasteboard = inner_->general_pasteboard();
        if (!pasteboard) {
            return nullptr;
        }
        return std::make_shared<Counting>(std::move(pasteboard), counter_);
    }

    int reads() const {
        std::lock_guard lock(counter_->mutex);
        return counter_->reads;
    }

    // Waits until at least `count` text reads have begun in all.
    bool wait_for_reads(int count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(counter_->mutex);
        return counter_->changed.wait_for(lock, timeout, [&] { return counter_->reads >= count; });
    }

  private:
    struct Counter {
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
    };

    class Counting final : public Pasteboard {
      public:
        Counting(std::shared_ptr<Pasteboard> inner, std::shared_ptr<Counter> counter)
            : inner_(std::move(inner)), counter_(std::move(counter)) {}

        std::expected<PasteboardText, PasteboardError> read_text() override {
            {
                std::lock_guard lock(counter_->mutex);
                ++counter_->reads;
            }
            counter_->changed.notify_all();
            return inner_->read_text();
        }
        std::expected<PasteboardPicture, PasteboardError> read_image() override {
            return inner_->read_image();
        }
        std::expected<void, PasteboardError> write_text(const std::string& text) override {
            return inner_->write_text(text);
        }
        std::expected<void, PasteboardError> write_image(const PasteboardImage& image) override {
            return inner_->write_image(image);
        }

      private:
        std::shared_ptr<Pasteboard> inner_;
        std::shared_ptr<Counter> counter_;
    };

    std::shared_ptr<PasteboardProvider> inner_;
    std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

}  // namespace qm::test
