#pragma once

#include <cstddef>

namespace qm {

// A cap on the bytes a decoder may hold at once. Decoders that accept an allocator get the
// functions below; every block records the budget it was charged to, so it is given back to the
// right budget wherever it is freed. Allocations made while no budget is in scope are refused.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Lowers or raises the cap; false when more than the new cap is already in use.
    bool set_limit(std::size_t limit);
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }

    bool charge(std::size_t bytes);
    void refund(std::size_t bytes);

  private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

// Makes `budget` the one that allocations on this thread are charged to, for the scope's life.
class BudgetScope {
  public:
    explicit BudgetScope(MemoryBudget& budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

  private:
    MemoryBudget* previous_;
};

// malloc-like functions that charge the budget in scope; null when it would be exceeded.
void* budget_malloc(std::size_t size);
void* budget_calloc(std::size_t count, std::size_t size);
void* budget_realloc(void* block, std::size_t size);
void budget_free(void* block);

}  // namespace qm
