/*
 * Counts the bytes handed out by a malloc-like family of functions against a budget. A scope
 * object installs the budget for the current thread, new blocks are charged to it, and a hidden
 * header in front of each block lets later resizing and freeing settle with that same budget. A
 * budget must therefore outlive its blocks, and nested scopes must end in reverse order.
 */
#include "image/memory_budget.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qm {

namespace {

thread_local MemoryBudget* current_budget = nullptr;

// Each block starts with this header; the caller's memory follows it, 16-byte aligned.
struct alignas(16) BlockHeader {
    MemoryBudget* budget;
    std::size_t size;
};

BlockHeader* header_of(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

}  // namespace

// Refusing a cap below the current use keeps used_ <= limit_, on which the subtraction in charge()
// relies.
bool MemoryBudget::set_limit(std::size_t limit) {
    if (used_ > limit) {
        return false;
    }
    limit_ = limit;
    return true;
}

bool MemoryBudget::charge(std::size_t bytes) {
    // Comparing with the remainder avoids overflow in used_ + bytes. With a limit of 100 and 70
    // used, 30 passes and 31 fails.
    if (bytes > limit_ - used_) {
        return false;
    }
    used_ += bytes;
    return true;
}

void MemoryBudget::refund(std::size_t bytes) {
    used_ -= bytes < used_ ? bytes : used_;
}

BudgetScope::BudgetScope(MemoryBudget& budget) : previous_(current_budget) {
    current_budget = &budget;
}

BudgetScope::~BudgetScope() {
    current_budget = previous_;
}

void* budget_malloc(std::size_t size) {
    MemoryBudget* budget = current_budget;
    if (budget == nullptr || size > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) {
        return nullptr;
    }
    // Only the caller's size is charged, not the header.
    if (!budget->charge(size)) {
        return nullptr;
    }
    void* raw = std::malloc(sizeof(BlockHeader) + size);
    if (raw == nullptr) {
        budget->refund(size);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->budget = budget;
    header->size = size;
    return header + 1;
}

void* budget_calloc(std::size_t count, std::size_t size) {
    // Checked before multiplying, as a wrapped product would yield too small a block.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        return nullptr;
    }
    void* block = budget_malloc(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

void* budget_realloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return budget_malloc(size);
    }
    BlockHeader* old_header = header_of(block);
    MemoryBudget* budget = old_header->budget;
    const std::size_t old_size = old_header->size;
    // Growth is charged before realloc and shrinkage refunded after it, so on failure the old
    // block stays valid and correctly charged.
    if (size > old_size && !budget->charge(size - old_size)) {
        return nullptr;
    }
    void* raw = std::realloc(old_header, sizeof(BlockHeader) + size);
    if (raw == nullptr) {
        if (size > old_size) {
            budget->refund(size - old_size);
        }
        return nullptr;
    }
    if (size < old_size) {
        budget->refund(old_size - size);
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    return header + 1;
}

void budget_free(void* block) {
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = header_of(block);
    header->budget->refund(header->size);
    std::free(header);
}

}  // namespace qm
