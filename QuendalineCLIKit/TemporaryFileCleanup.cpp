// Temporary files that SIGINT, SIGTERM and SIGHUP remove before the
// process ends.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

#include "FileSystem.h"
#include "FileSystemInternals.h"

namespace quendaline {

namespace {

// One temporary file the signal handler may have to remove. Its fields are
// written only while the slot is taken, and read by the handler only after
// it has claimed an armed slot, so nothing it reads changes under it. The
// states are lock-free atomics: the handler may run in the middle of any
// code, on any thread.
enum SlotState : int { freeSlot, takenSlot, armedSlot, removingSlot, removedSlot };

struct TemporarySlot {
  std::atomic<int> state{freeSlot};
  int directory = -1;
  char name[files::temporaryNameLength + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// More AtomicFile objects than this at once go without the signal's cleanup;
// a run has one or two.
TemporarySlot temporarySlots[64];

constexpr int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls and lock-free atomics.
extern "C" void removeTemporaryFilesAndEnd(int signal) {
  for (TemporarySlot& slot : temporarySlots) {
    int expected = armedSlot;
    if (slot.state.compare_exchange_strong(expected, removingSlot)) {
      ::unlinkat(slot.directory, slot.name, 0);
      slot.state.store(removedSlot);
    }
  }
  // Another of these signals may be handled on another thread at the same
  // time: whichever ends the process first waits for the other's removals.
  for (TemporarySlot& slot : temporarySlots) {
    while (slot.state.load() == removingSlot) {
    }
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  // Sent to this thread, where the signal is blocked until the handler
  // returns; then its default action ends the process.
  ::raise(signal);
}

}  // namespace

namespace files {

int takeCleanupSlot() noexcept {
  for (int index = 0; index < static_cast<int>(std::size(temporarySlots)); ++index) {
    int expected = freeSlot;
    if (temporarySlots[index].state.compare_exchange_strong(expected, takenSlot)) return index;
  }
  return -1;
}

void armCleanupSlot(int index, int directory, const std::string& name) noexcept {
  if (index < 0) return;
  TemporarySlot& slot = temporarySlots[index];
  slot.directory = directory;
  std::memcpy(slot.name, name.c_str(), std::min(name.size() + 1, sizeof slot.name));
  slot.state.store(armedSlot, std::memory_order_release);
}

// Back to taken, unless a handler claimed it: the process is ending then.
void disarmCleanupSlot(int index) noexcept {
  if (index < 0) return;
  int expected = armedSlot;
  temporarySlots[index].state.compare_exchange_strong(expected, takenSlot);
}

void releaseCleanupSlot(int index) noexcept {
  if (index < 0) return;
  disarmCleanupSlot(index);
  int expected = takenSlot;
  temporarySlots[index].state.compare_exchange_strong(expected, freeSlot);
}

}  // namespace files

void removeTemporaryFilesOnSignals() {
  struct sigaction handler {};
  handler.sa_handler = removeTemporaryFilesAndEnd;
  sigemptyset(&handler.sa_mask);
  for (int signal : cleanedSignals) sigaddset(&handler.sa_mask, signal);
  handler.sa_flags = SA_RESTART;
  for (int signal : cleanedSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace quendaline
