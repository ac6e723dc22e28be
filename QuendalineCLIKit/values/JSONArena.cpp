#include "values/JSONArena.h"

#include <algorithm>
#include <new>
#include <utility>

#include "LargeBlocks.h"

namespace quendaline {

namespace {
constexpr std::size_t headerSize = 16;  // the chunk header, rounded up
constexpr std::size_t smallestChunk = 4096;

// The largest chunk a document on this thread gave back, kept for the next
// one: documents read one after another then reuse memory whose pages are
// already there instead of faulting in new ones.
struct SpareBlock {
  void* block = nullptr;
  std::size_t size = 0;
  SpareBlock() = default;
  SpareBlock(const SpareBlock&) = delete;
  SpareBlock& operator=(const SpareBlock&) = delete;
  ~SpareBlock() {
    if (block != nullptr) releaseLargeBlock(block);
  }
};
thread_local SpareBlock spare;

void* largeBlock(std::size_t& size) {
  if (spare.block != nullptr && spare.size >= size) {
    size = spare.size;
    return std::exchange(spare.block, nullptr);
  }
  return allocateLargeBlock(size);
}

void giveBack(void* block, std::size_t size) noexcept {
  if (spare.block != nullptr && spare.size >= size) {
    releaseLargeBlock(block);
    return;
  }
  if (spare.block != nullptr) releaseLargeBlock(spare.block);
  spare.block = block;
  spare.size = size;
}

}  // namespace

JSONArena* JSONArena::create(std::size_t expectedBytes) {
  auto* arena = new JSONArena();
  // A decoded document of API records takes a little over twice as much
  // memory as its text; pages of a chunk that stay unused are never
  // touched, so guessing high costs little, and one chunk is the best fit.
  arena->nextChunkSize_ = std::max(smallestChunk, expectedBytes * 5 / 2);
  return arena;
}

void JSONArena::addChunk(std::size_t atLeast) {
  std::size_t size = std::max(nextChunkSize_, atLeast + headerSize);
  auto* chunk = static_cast<Chunk*>(size >= largeBlockBytes ? largeBlock(size) : ::operator new(size));
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  cursor_ = reinterpret_cast<char*>(chunk) + headerSize;
  end_ = reinterpret_cast<char*>(chunk) + size;
  nextChunkSize_ = std::max(nextChunkSize_, size);
}

void JSONArena::destroy() noexcept {
  for (Chunk* chunk = chunks_; chunk != nullptr;) {
    Chunk* next = chunk->next;
    if (chunk->size >= largeBlockBytes) {
      giveBack(chunk, chunk->size);
    } else {
      ::operator delete(chunk);
    }
    chunk = next;
  }
  delete this;
}

}  // namespace quendaline
