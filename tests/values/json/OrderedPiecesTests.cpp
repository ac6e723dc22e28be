/*
 * Runs makeInOrder with differing piece counts, thread counts and windows, and compares the joined
 * deliveries with text built by a plain loop. One callback fills a string for an index and the
 * other receives finished text. Further tests bound how far making runs ahead and throw from
 * either callback.
 */
#include "values/json/OrderedPieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quendaline {
namespace {

// Pieces whose making takes uneven time, so helpers finish out of order.
void makeSlowly(std::size_t index, std::string& text) {
  // Indices 3, 10, 17 and so on sleep, so their successors can be ready first.
  if (index % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
  // Assignment discards anything the string already held; appending here would keep it.
  text = '<';
  text += std::to_string(index);
  text += '>';
}

std::string expectedText(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += '<';
    text += std::to_string(i);
    text += '>';
  }
  return text;
}

TEST(OrderedPieces, DeliversEveryPieceInOrder) {
  struct Case {
    std::size_t count;
    unsigned threads;
    std::size_t window;
  };
  // The edges are no pieces, zero threads, a zero window, and more threads than pieces; {3, 16, 2}
  // must still give "<0><1><2>".
  for (Case c : {Case{0, 4, 8}, Case{1, 4, 8}, Case{200, 4, 8}, Case{200, 1, 1},
                 Case{50, 0, 4}, Case{50, 8, 0}, Case{3, 16, 2}}) {
    std::string delivered;
    makeInOrder(c.count, c.threads, c.window, makeSlowly,
                [&delivered](std::string_view text) { delivered += text; });
    EXPECT_EQ(delivered, expectedText(c.count))
        << c.count << " pieces, " << c.threads << " threads, window " << c.window;
  }
}

TEST(OrderedPieces, MakesNoMoreThanTheWindowAhead) {
  constexpr std::size_t window = 3;
  std::atomic<std::size_t> made{0};
  // Unlike made, these counters are not atomic, so the test relies on deliveries never
  // overlapping.
  std::size_t delivered = 0;
  std::size_t mostAhead = 0;
  makeInOrder(
      100, 4, window,
      [&made](std::size_t index, std::string& text) {
        ++made;
        text = std::to_string(index);
      },
      [&](std::string_view) {
        // Made but not yet delivered, this one included.
        mostAhead = std::max(mostAhead, made.load() - delivered);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++delivered;
      });
  EXPECT_EQ(delivered, 100u);
  // When piece 5 arrives, delivered is 5 and made is 6 to 8, so the difference stays within 1 to
  // 3.
  EXPECT_LE(mostAhead, window);
  EXPECT_GE(mostAhead, 1u);
}

TEST(OrderedPieces, AFailureStopsTheDeliveryAtItsPiece) {
  for (unsigned threads : {0u, 4u}) {
    std::string delivered;
    auto make = [](std::size_t index, std::string& text) {
      if (index == 37) throw std::runtime_error("piece 37");
      makeSlowly(index, text);
    };
    try {
      makeInOrder(100, threads, 8, make,
                  [&delivered](std::string_view text) { delivered += text; });
      ADD_FAILURE() << "no failure passed on";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "piece 37");
    }
    // Pieces 0 to 36 must arrive even if helpers had already made some beyond 37.
    EXPECT_EQ(delivered, expectedText(37)) << threads << " threads";
  }

  std::size_t deliveries = 0;
  EXPECT_THROW(makeInOrder(100, 4, 8, makeSlowly,
                           [&deliveries](std::string_view) {
                             // The count rises before the throw, so a final 10 proves no delivery
                             // followed the failing one.
                             if (++deliveries == 10) throw std::runtime_error("output closed");
                           }),
               std::runtime_error);
  EXPECT_EQ(deliveries, 10u);
}

}  // namespace
}  // namespace quendaline
