#include "values/JSONArena.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "LargeBlocks.h"

namespace quendaline {

namespace {
constexpr std::size_t headerSize = 16;  // the chunk header, rounded up
constexpr std::size_t smallestChunk = 4096;

// The last large chunk a document gave back, kept for the next one:
// documents read one after another then reuse memory whose pages are already
// there instead of faulting in new ones. A plain atomic slot: shared by all
// threads, nothing to destroy at exit (a chunk still kept then stays
// reachable, so it is not a leak).
std::atomic<void*> spare{nullptr};

}  // namespace

JSONArena* JSONArena::create(std::size_t expectedBytes) {
  auto* arena = new JSONArena();
  // A decoded document of API records takes a little over twice as much
  // memory as its text; pages of a chunk that stay unused are never
  // touched, so guessing high costs little, and one chunk is the best fit.
  arena->nextChunkSize_ = std::max(smallestChunk, expectedBytes * 5 / 2);
  return arena;
}

JSONArena::Chunk* JSONArena::largeChunk(std::size_t& size) {
  if (auto* kept = static_cast<Chunk*>(spare.exchange(nullptr, std::memory_order_acquire))) {
    if (kept->size >= size) {
      size = kept->size;
      return kept;
    }
    releaseLargeBlock(kept);
  }
  return static_cast<Chunk*>(allocateLargeBlock(size));
}

void JSONArena::giveBack(Chunk* chunk) noexcept {
  if (void* previous = spare.exchange(chunk, std::memory_order_acq_rel)) {
    releaseLargeBlock(previous);
  }
}

void JSONArena::addChunk(std::size_t atLeast) {
  std::size_t size = std::max(nextChunkSize_, atLeast + headerSize);
  Chunk* chunk =
      size >= largeBlockBytes ? largeChunk(size) : static_cast<Chunk*>(::operator new(size));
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
      giveBack(chunk);
    } else {
      ::operator delete(chunk);
    }
    chunk = next;
  }
  delete this;
}

}  // namespace quendaline
