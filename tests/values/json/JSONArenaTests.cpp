#include "values/json/JSONArena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace quendaline {
namespace {

// What one arena was given: where, how much, and the byte written into it.
struct Piece {
  const unsigned char* memory;
  std::size_t size;
  unsigned char fill;
};

// Allocates pieces of several sizes, some larger than a slab, and fills
// each with its own byte.
std::vector<Piece> allocateMany(JSONArena* arena, unsigned char fill, std::size_t total) {
  std::vector<Piece> pieces;
  std::size_t given = 0;
  for (std::size_t i = 0; given < total; ++i) {
    const std::size_t size = i % 97 == 0 ? (std::size_t{300} << 10) : 24 + i % 200;
    auto* memory = static_cast<unsigned char*>(arena->allocate(size));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 8, 0u);
    std::memset(memory, fill, size);
    pieces.push_back({memory, size, fill});
    given += size;
  }
  return pieces;
}

// Arenas that borrow from one lender, on threads of their own, take more
// than the lender holds: the slabs they are given never overlap, what does
// not fit comes from chunks of their own, and each arena's memory stays
// whole until the last reference to it goes, whatever the order.
TEST(JSONArena, BorrowersShareALenderAndGoOnPastIt) {
  JSONArena* lender = JSONArena::createLender(std::size_t{6} << 20);
  std::vector<JSONArena*> borrowers;
  for (int i = 0; i < 4; ++i) borrowers.push_back(JSONArena::create(1 << 20, lender));
  lender->release();  // the borrowers keep it

  std::vector<std::vector<Piece>> given(borrowers.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < borrowers.size(); ++i) {
    threads.emplace_back([&, i] {
      given[i] = allocateMany(borrowers[i], static_cast<unsigned char>(i + 1), std::size_t{3} << 20);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::pair<const unsigned char*, const unsigned char*>> ranges;
  for (const std::vector<Piece>& pieces : given) {
    for (const Piece& piece : pieces) ranges.emplace_back(piece.memory, piece.memory + piece.size);
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) ASSERT_LE(ranges[i - 1].second, ranges[i].first);

  // The first borrower goes first; the others' memory, lent or their own,
  // is still theirs.
  borrowers[0]->release();
  for (std::size_t i = 1; i < borrowers.size(); ++i) {
    for (const Piece& piece : given[i]) {
      ASSERT_TRUE(std::all_of(piece.memory, piece.memory + piece.size,
                              [&](unsigned char byte) { return byte == piece.fill; }));
    }
    borrowers[i]->release();
  }
}

}  // namespace
}  // namespace quendaline
