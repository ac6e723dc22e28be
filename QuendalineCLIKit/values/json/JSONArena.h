#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendaline {

// The memory of one decoded document: long strings and containers are
// carved from large chunks and freed all at once when the last value that
// refers to the document goes. Counting references, not nodes, is what makes
// reading and dropping a large body cheap.
//
// Each on a cache line of its own: the arenas of a document read on several
// threads are each written by their own thread all the time.
class alignas(64) JSONArena {
 public:
  // An arena with one reference, held by the caller.
  static JSONArena* create(std::size_t expectedBytes);
  // The same, taking its memory in slabs from `lender` (which it keeps)
  // while the lender has any, and only then chunks of its own.
  static JSONArena* create(std::size_t expectedBytes, JSONArena* lender);
  // An arena that lends: one block of `bytes` in 2 MiB pages, handed out in
  // slabs to the arenas made with it, on any thread, in the order they ask.
  // The arenas of a document read on several threads take their memory so:
  // on this kind of machine fresh memory costs about a millisecond a
  // megabyte in 4 KiB pages and a tenth of that in 2 MiB pages, and slabs
  // handed out in order fill the block from its start, so the pages that
  // become resident are those used whatever each arena needs.
  static JSONArena* createLender(std::size_t bytes);

  // 8-byte aligned memory (all that values, members, containers and long
  // strings need) that lives as long as the arena.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) addChunk(bytes);
    void* memory = cursor_;
    cursor_ += bytes;
    return memory;
  }

  // A container of the document that was read on several threads, and the
  // size of its text: the writer writes it on several threads too.
  struct LargeNode {
    const void* node;
    std::size_t textSize;
    friend bool operator<(const LargeNode& lhs, const LargeNode& rhs) noexcept {
      return std::less<const void*>()(lhs.node, rhs.node);
    }
  };

  // What the reader learnt about the document, for the writer: the size of
  // its text, its top-level container, how many levels of containers nest
  // in it (the top-level one counts as 1), and its large containers, in
  // address order.
  struct Facts {
    std::size_t textSize = 0;
    const void* root = nullptr;
    int nesting = 0;
    std::vector<LargeNode> large;
  };
  Facts facts;

  // Takes over the caller's reference to another arena (one a document
  // read by several threads gets per thread): it lives as long as this one.
  void keep(JSONArena* other);
  // The text the document was read from, when its strings point into it.
  void keep(std::shared_ptr<const std::string> text) noexcept { text_ = std::move(text); }

  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t size;
  };

  JSONArena() = default;
  // Large chunks come from, and go back to, a one-chunk reserve shared by
  // all documents; `size` grows to the size of the chunk given.
  static Chunk* largeChunk(std::size_t& size, std::size_t hugeBytes);
  static void giveBack(Chunk* chunk) noexcept;
  void addChunk(std::size_t atLeast);
  // A slab of `bytes` of a lender's block, or null once the block is used up.
  void* lend(std::size_t bytes) noexcept;
  void destroy() noexcept;

  std::atomic<std::size_t> references_{1};
  std::vector<JSONArena*> kept_;
  std::shared_ptr<const std::string> text_;
  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t nextChunkSize_ = 0;
  std::size_t firstHugeBytes_ = 0;  // of the first chunk, in 2 MiB pages
  JSONArena* lender_ = nullptr;
  // Of a lender: its block, and how much of it is handed out.
  char* lendable_ = nullptr;
  std::size_t lendableBytes_ = 0;
  std::atomic<std::size_t> lent_{0};
};

}  // namespace quendaline
