#include "values/json/OrderedPieces.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quendaline {
namespace {

struct Slot {
  std::string text;
  std::exception_ptr failure;
  bool done = false;
};

// The shared state; every field but the slots' texts is guarded by `lock`.
// Slot i % window holds piece i, free again once piece i - window is delivered.
struct Pieces {
  Pieces(std::size_t count, std::size_t window,
         const std::function<void(std::size_t, std::string&)>& make)
      : count(count), window(window), make(make), slots(window) {}

  const std::size_t count;
  const std::size_t window;
  const std::function<void(std::size_t, std::string&)>& make;
  std::vector<Slot> slots;
  std::mutex lock;
  // Each waker wakes only whom its change concerns: a piece made concerns
  // the delivering thread, a piece delivered (a slot free) one helper.
  std::condition_variable made;
  std::condition_variable freed;
  std::size_t claimed = 0;  // pieces taken by a thread
  std::size_t delivered = 0;
  bool stopping = false;

  // Makes piece `index` into its slot; called without the lock held.
  void makePiece(std::size_t index) {
    Slot& slot = slots[index % window];
    slot.text.clear();
    std::exception_ptr failure;
    try {
      make(index, slot.text);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(lock);
    slot.failure = failure;
    slot.done = true;
    made.notify_one();
  }

  void help() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      freed.wait(guard, [this] {
        return stopping || claimed >= count || claimed < delivered + window;
      });
      if (stopping || claimed >= count) return;
      std::size_t index = claimed++;
      guard.unlock();
      makePiece(index);
      guard.lock();
    }
  }
};

}  // namespace

void makeInOrder(std::size_t count, unsigned threads, std::size_t window,
                 const std::function<void(std::size_t index, std::string& text)>& make,
                 const std::function<void(std::string_view text)>& deliver) {
  if (window == 0) window = 1;
  Pieces pieces(count, window, make);
  std::vector<std::thread> helpers;
  // However this ends, the helpers stop before the shared state goes.
  struct Stop {
    Pieces& pieces;
    std::vector<std::thread>& helpers;
    ~Stop() {
      {
        std::lock_guard<std::mutex> guard(pieces.lock);
        pieces.stopping = true;
      }
      pieces.freed.notify_all();
      for (std::thread& helper : helpers) helper.join();
    }
  } stop{pieces, helpers};
  for (unsigned t = 0; t < threads && t < count; ++t) {
    try {
      helpers.emplace_back(&Pieces::help, &pieces);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the calling thread makes what they do not
    }
  }

  for (std::size_t index = 0; index < count; ++index) {
    Slot& slot = pieces.slots[index % window];
    {
      std::unique_lock<std::mutex> guard(pieces.lock);
      if (!slot.done && pieces.claimed == index) {
        ++pieces.claimed;
        guard.unlock();
        pieces.makePiece(index);
        guard.lock();
      }
      pieces.made.wait(guard, [&slot] { return slot.done; });
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    deliver(slot.text);
    {
      std::lock_guard<std::mutex> guard(pieces.lock);
      slot.done = false;
      ++pieces.delivered;
    }
    pieces.freed.notify_one();
  }
}

}  // namespace quendaline
