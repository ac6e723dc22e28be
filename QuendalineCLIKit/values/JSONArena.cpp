#include "values/JSONArena.h"

#include <algorithm>
#include <new>

namespace quendaline {

namespace {
constexpr std::size_t headerSize = 16;  // keeps chunk memory 16-byte aligned
constexpr std::size_t smallestChunk = 4096;
}  // namespace

JSONArena* JSONArena::create(std::size_t expectedBytes) {
  auto* arena = new JSONArena();
  // A decoded document takes about as much memory as its text; pages of a
  // chunk that stay unused are never touched, so guessing high costs little.
  arena->nextChunkSize_ = std::max(smallestChunk, expectedBytes + expectedBytes / 4);
  return arena;
}

void JSONArena::addChunk(std::size_t atLeast) {
  std::size_t size = std::max(nextChunkSize_, atLeast + headerSize);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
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
    ::operator delete(chunk);
    chunk = next;
  }
  delete this;
}

}  // namespace quendaline
