#include "util/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qm::memory {

namespace {

// glibc's own first value: blocks from this size on get a mapping of their own.
constexpr int large_block_bytes = 128 * 1024;

}  // namespace

void return_large_blocks_to_the_system() {
    // Setting the threshold also keeps glibc from moving it, or the trim threshold, later.
    (void)::mallopt(M_MMAP_THRESHOLD, large_block_bytes);
}

void give_back_free_heap() {
    (void)::malloc_trim(0);
}

void advise_huge_pages(void* data, std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || data == nullptr) {
        return;
    }
    // The advice applies to whole pages: those that lie entirely inside the buffer.
    const auto page_size = static_cast<std::uintptr_t>(page);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page_size - 1) / page_size * page_size;
    const std::uintptr_t end = (start + size) / page_size * page_size;
    if (end > first) {
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

}  // namespace qm::memory
