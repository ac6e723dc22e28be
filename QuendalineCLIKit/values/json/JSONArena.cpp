#include "values/json/JSONArena.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "values/json/LargeBlocks.h"

namespace quendaline {

namespace {
constexpr std::size_t headerSize = 16;  // the chunk header, rounded up
constexpr std::size_t smallestChunk = 4096;
// What a borrowing arena takes from its lender at a time: large enough that
// asking is rare, small enough that what the last one leaves unused is
// little.
constexpr std::size_t slabBytes = std::size_t{256} << 10;

// The last large chunks documents gave back, kept for the next ones (one
// per thread that reads a large document): documents read one after another
// then reuse memory whose pages are already there instead of faulting in
// new ones. Plain atomic slots: shared by all threads, nothing to destroy at
// exit (chunks still kept then stay reachable, so they are not leaks).
std::atomic<void*> spares[4] = {};

}  // namespace

JSONArena* JSONArena::create(std::size_t expectedBytes) {
  auto* arena = new JSONArena();
  // A decoded document of API records takes a little over twice as much
  // memory as its text; pages of a chunk that stay unused are never
  // touched, so guessing high costs little, and one chunk is the best fit.
  arena->nextChunkSize_ = std::max(smallestChunk, expectedBytes * 5 / 2);
  // A document takes at least about one and a half times its text (API
  // records: 1.6 times with strings left in the text, 2 times copied), so
  // that much of the first chunk surely fills its 2 MiB pages; past it the
  // chunk uses 4 KiB pages, resident only as far as the document reaches.
  arena->firstHugeBytes_ = expectedBytes * 3 / 2;
  return arena;
}

JSONArena* JSONArena::create(std::size_t expectedBytes, JSONArena* lender) {
  JSONArena* arena = create(expectedBytes);
  try {
    arena->kept_.push_back(lender);
  } catch (...) {
    arena->release();
    throw;
  }
  lender->retain();
  arena->lender_ = lender;
  // What it needs past the lender's block is uncertain: 4 KiB pages.
  arena->firstHugeBytes_ = 0;
  return arena;
}

JSONArena* JSONArena::createLender(std::size_t bytes) {
  JSONArena* arena = create(0);
  try {
    arena->nextChunkSize_ = bytes + headerSize;
    arena->firstHugeBytes_ = bytes + headerSize;
    arena->lendable_ = static_cast<char*>(arena->allocate(bytes));
  } catch (...) {
    arena->release();
    throw;
  }
  arena->lendableBytes_ = bytes & ~std::size_t{7};
  return arena;
}

void* JSONArena::lend(std::size_t bytes) noexcept {
  // Once the block is used up the count stays past its end, and every later
  // request fails as well.
  const std::size_t offset = lent_.fetch_add(bytes, std::memory_order_relaxed);
  if (offset > lendableBytes_ || bytes > lendableBytes_ - offset) return nullptr;
  return lendable_ + offset;
}

JSONArena::Chunk* JSONArena::largeChunk(std::size_t& size, std::size_t hugeBytes) {
  // Whole 2 MiB pages: chunks for texts of about the same size then have the
  // same size, and any of them fits the next such text.
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  size = (size + hugePage - 1) & ~(hugePage - 1);
  for (std::atomic<void*>& slot : spares) {
    auto* kept = static_cast<Chunk*>(slot.exchange(nullptr, std::memory_order_acquire));
    if (kept == nullptr) continue;
    if (kept->size >= size) {
      size = kept->size;
      return kept;
    }
    releaseLargeBlock(kept);  // smaller than documents now need
  }
  return static_cast<Chunk*>(allocateLargeBlock(size, hugeBytes));
}

void JSONArena::giveBack(Chunk* chunk) noexcept {
  // Into an empty slot, else in place of the oldest kept chunk.
  for (std::atomic<void*>& slot : spares) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, chunk, std::memory_order_acq_rel)) return;
  }
  if (void* previous = spares[0].exchange(chunk, std::memory_order_acq_rel)) {
    releaseLargeBlock(previous);
  }
}

void JSONArena::keep(JSONArena* other) { kept_.push_back(other); }

void JSONArena::addChunk(std::size_t atLeast) {
  if (lender_ != nullptr) {
    if (void* slab = lender_->lend(std::max(slabBytes, atLeast))) {
      cursor_ = static_cast<char*>(slab);
      end_ = cursor_ + std::max(slabBytes, atLeast);
      return;
    }
  }
  std::size_t size = std::max(nextChunkSize_, atLeast + headerSize);
  Chunk* chunk =
      size >= largeBlockBytes ? largeChunk(size, chunks_ == nullptr ? firstHugeBytes_ : size)
                              : static_cast<Chunk*>(::operator new(size));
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
  for (JSONArena* other : kept_) other->release();
  delete this;
}

}  // namespace quendaline
