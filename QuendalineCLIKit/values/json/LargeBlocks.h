#pragma once

#include <cstddef>

// Fresh memory costs a page fault per 4 KiB page the first time it is
// touched, and on virtual machines such a fault costs microseconds: filling
// an 8 MiB body or document took longer in faults than in work. Blocks of
// several MiB that will be filled ask for 2 MiB pages instead.
namespace quendaline {

// Blocks at least this large are worth the advice.
inline constexpr std::size_t largeBlockBytes = std::size_t{4} << 20;

// Advises the kernel to back the whole 2 MiB pages inside [data, data +
// size) with huge pages, when it offers them; harmless where it does not.
void adviseHugePages(void* data, std::size_t size) noexcept;

// Memory for a large block, aligned so that all of it can use 2 MiB pages,
// and its first `hugeBytes` (rounded down to whole 2 MiB pages) advised to:
// a 2 MiB page is resident as a whole once touched, so a block whose use is
// only guessed leaves the guess's uncertain tail in 4 KiB pages. Release
// with releaseLargeBlock. Throws std::bad_alloc.
void* allocateLargeBlock(std::size_t size, std::size_t hugeBytes);
void releaseLargeBlock(void* block) noexcept;

}  // namespace quendaline
