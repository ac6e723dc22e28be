/*
 * Finds the whole 2 MiB pages within a block, advises the kernel about them, and allocates blocks
 * aligned to such pages.
 */
#include "values/json/LargeBlocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quendaline {
namespace {
constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
}  // namespace

void adviseHugePages(void* data, std::size_t size) noexcept {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: 3 MiB beginning at address 1 MiB gives the single page
  // from 2 to 4 MiB. A range without a whole page leaves first >= last, so nothing is advised.
  std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
  std::uintptr_t last = (start + size) & ~(hugePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocateLargeBlock(std::size_t size, std::size_t hugeBytes) {
  std::size_t rounded = (size + hugePage - 1) & ~(hugePage - 1);
  void* block = std::aligned_alloc(hugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  adviseHugePages(block, std::min(hugeBytes, rounded));
  return block;
}

void releaseLargeBlock(void* block) noexcept { std::free(block); }

}  // namespace quendaline
