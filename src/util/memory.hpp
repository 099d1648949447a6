#pragma once

#include <cstddef>

// How the process's memory is handed out and given back.
namespace qm::memory {

// Keeps the C library's allocator from holding on to large blocks, for the whole run. Called at
// the very start of the process, before any other thread exists.
//
// glibc serves a block of at least its mmap threshold (128 KiB at first) from a mapping of its
// own and unmaps it when it is freed. The first time it frees such a block, though, it raises the
// threshold to that block's size (up to 32 MiB) and its trim threshold to twice that. From then
// on the history's answer, megabytes long, comes from the heap of whichever command worker writes
// it, and so do the steps of its growth; once freed they stay resident there, because a worker
// heap's free top never reaches the raised trim threshold. Every worker that has listed once
// keeps memory the size of a listing. A fixed threshold keeps both limits at their first values.
void return_large_blocks_to_the_system();

// Gives every free page of the C library's heaps back to the system, those between blocks in use
// too, not only the free top of each heap. For the end of a burst of many small blocks: glibc
// returns a heap's top alone, and a few blocks that outlive the burst keep it in place. Walks
// every heap: not for the main thread.
void give_back_free_heap();

// Asks the kernel to back the pages of [data, data + size) with huge pages where it can (the
// whole 2 MiB stretches, when transparent huge pages are on "madvise" or "always"). A buffer of
// many megabytes that is written from start to end then takes a few page faults instead of
// thousands, which matters most in virtual machines, where each fault is expensive. Only advice:
// nothing changes where the kernel declines it.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace qm::memory
