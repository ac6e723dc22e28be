// A large container, wherever it stands, is read by several threads. One
// pass over its bytes finds the text of each element or member (see
// splitContainer); a piece that is itself a large container is split in
// turn, and the other pieces of all of them are shared out in runs of about
// equal text. Each run is read on a thread of its own, each piece as a text
// of its own, into an arena of its own that the document's arena keeps.
// Every piece fills its own slot; the containers are then finished from the
// innermost out, each into its slot in the one holding it.

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/JSONValue.h"
#include "values/json/JSONArena.h"
#include "values/json/JSONContainerSplit.h"
#include "values/json/JSONObjectOrder.h"
#include "values/json/JSONReader.h"
#include "values/json/LargeBlocks.h"
#include "values/json/OnThreads.h"

namespace quendaline::reading {
namespace {

constexpr unsigned mostReaders = 8;
// Each split is a pass over the container's bytes. The passes over one
// document stay within this many times its text, so containers nested in
// one another many levels deep (which gain nothing) cannot make the reading
// quadratic.
constexpr std::size_t splitPassesPerText = 4;
// A large object with this many members or more is ordered on several
// threads; fewer take no time worth sharing.
constexpr std::size_t parallelOrderMembers = 4096;

// One container the reading splits, and where it goes when finished.
struct LargeContainer {
  std::string_view text;
  int depth = 1;  // the top level is 1
  ContainerShape shape = ContainerShape::other;
  // The text of each element or member; empty for one whose value is a
  // large container of its own.
  std::vector<std::string_view> pieces;
  // When it was split by a pass over its bytes: the commas inside its large
  // pieces, which split the containers in them without another pass.
  std::optional<std::vector<const char*>> innerCommas;
  std::size_t firstPiece = 0;  // the number of its first piece among all containers' pieces
  std::size_t parent = 0;      // the container that holds it, and its slot there
  std::size_t slot = 0;
  std::string_view member;  // its member's text, for the key, when the parent is an object
  // The slots: an array's elements in place, an object's members in the
  // text's order (the object is ordered once they are all read).
  JSONArray* array = nullptr;
  std::unique_ptr<unsigned char[]> memberStorage;

  bool isArray() const noexcept { return shape == ContainerShape::array; }
  JSONObject::Member* members() const noexcept {
    return reinterpret_cast<JSONObject::Member*>(memberStorage.get());
  }
};

// The large containers of `text`, outermost first, so each one's index is
// below those of the containers inside it; none when the text is not a
// container of pieces.
std::vector<LargeContainer> splitLarge(std::string_view text) {
  std::vector<LargeContainer> containers(1);
  containers[0].text = text;
  containers[0].innerCommas.emplace();
  containers[0].shape =
      splitContainer(text, containers[0].pieces, &*containers[0].innerCommas, largeTextBytes);
  if (containers[0].shape == ContainerShape::other) return {};
  std::size_t budget = (splitPassesPerText - 1) * text.size();
  for (std::size_t c = 0; c < containers.size(); ++c) {
    const int depth = containers[c].depth + 1;  // of its pieces
    if (depth > maxDepth) continue;
    for (std::size_t i = 0; i < containers[c].pieces.size(); ++i) {
      const std::string_view piece = containers[c].pieces[i];
      std::string_view value = piece;
      if (value.size() < largeTextBytes) continue;
      if (!containers[c].isArray()) {
        std::string_view key;
        const char* start = nullptr;
        if (!JSONReader::memberParts(value, key, start)) continue;  // fails when read
        value.remove_prefix(static_cast<std::size_t>(start - value.data()));
      }
      if (value.size() < largeTextBytes) continue;
      if (value.front() != '[' && value.front() != '{') continue;
      LargeContainer inner;
      if (containers[c].innerCommas) {
        inner.shape = innerSplit(value, *containers[c].innerCommas, inner.pieces);
      } else if (value.size() <= budget) {
        budget -= value.size();
        inner.innerCommas.emplace();
        inner.shape = splitContainer(value, inner.pieces, &*inner.innerCommas, largeTextBytes);
      }
      // Read as a piece then, which also gives the precise failure.
      if (inner.shape == ContainerShape::other) continue;
      inner.text = value;
      inner.depth = depth;
      inner.parent = c;
      inner.slot = i;
      if (!containers[c].isArray()) inner.member = piece;
      containers[c].pieces[i] = {};
      containers.push_back(std::move(inner));
    }
    containers[c].innerCommas.reset();  // its children have their pieces
  }
  return containers;
}

// The pieces one thread reads, numbered across all containers; on a cache
// line of its own, as each thread writes its own.
struct alignas(64) Run {
  std::size_t first = 0;
  std::size_t last = 0;  // one past
  std::size_t bytes = 0;
  JSONArena* arena = nullptr;
  int nesting = 0;
};

// Runs of about equal text, one per reader (some may be empty), each with
// an arena of its own that `arena` keeps.
std::vector<Run> shareOut(const std::vector<LargeContainer>& containers, unsigned readers,
                          JSONArena* arena, const std::shared_ptr<const std::string>& kept) {
  std::size_t total = 0;
  for (const LargeContainer& container : containers) {
    for (std::string_view piece : container.pieces) total += piece.size();
  }
  std::vector<Run> runs(readers);
  unsigned r = 0;
  std::size_t number = 0;
  std::size_t bytes = 0;
  for (const LargeContainer& container : containers) {
    for (std::string_view piece : container.pieces) {
      bytes += piece.size();
      runs[r].bytes += piece.size();
      ++number;
      // A run ends once the text up to it reaches its share.
      while (r + 1 < readers && bytes >= total * (r + 1) / readers) {
        runs[r].last = number;
        runs[++r].first = number;
      }
    }
  }
  runs[r].last = number;
  while (++r < readers) runs[r].first = runs[r].last = number;
  // The runs take their memory from one block in 2 MiB pages, as large as
  // what a document of records surely fills (one and a half times its text).
  std::optional<ArenaReference> lender;
  if (total / 2 * 3 >= largeBlockBytes) lender.emplace(JSONArena::createLender(total / 2 * 3));
  for (Run& run : runs) {
    JSONArena* own = lender ? JSONArena::create(run.bytes, lender->arena)
                            : JSONArena::create(run.bytes);
    try {
      arena->keep(own);
    } catch (...) {
      own->release();
      throw;
    }
    own->facts.textSize = run.bytes;
    // A value copied out of a run holds its run's arena only, so each run
    // keeps the text its strings point into.
    if (kept) own->keep(kept);
    run.arena = own;
  }
  return runs;
}

// Each piece is read alone, so the stacks need room for one piece only; kept
// small, they stay out of the large mappings whose release at the thread's
// end would interrupt every other thread of the program.
constexpr std::size_t pieceStackBytes = 16384;

// One value that is all of `text`, standing `depth` levels deep, read on
// `parser` as a text of its own.
JSONValue readValue(Run& run, bool inPlace, ondemand::parser& parser, JSONReader::Stacks& stacks,
                    std::string_view text, int depth, const char* readableEnd) {
  JSONValue value;
  // Most pieces of a large container are scalars: no need for a text of their own.
  if (JSONReader(run.arena, nullptr, inPlace, stacks).scalar(text, value)) return value;
  simdjson::padded_string_view padded(text.data(), text.size(),
                                      static_cast<std::size_t>(readableEnd - text.data()));
  ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) fail("The text is not valid JSON");
  JSONReader reader(run.arena, text.data() + text.size(), inPlace, stacks);
  value = reader.whole(doc, depth);
  run.nesting = std::max(run.nesting, reader.nesting());
  return value;
}

// Values made by a read own nothing, so they are copied into slots bytewise.
template <class T>
void place(T* slot, const T& value) noexcept {
  std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&value), sizeof value);
}

void readRun(Run& run, const std::vector<LargeContainer>& containers, bool inPlace,
             const char* readableEnd) {
  if (run.first == run.last) return;
  ondemand::parser& parser = threadParser();
  JSONReader::Stacks& stacks = threadStacks(pieceStackBytes);
  auto container = std::upper_bound(containers.begin(), containers.end(), run.first,
                                    [](std::size_t number, const LargeContainer& container) {
                                      return number < container.firstPiece;
                                    }) -
                   1;
  for (std::size_t number = run.first; number < run.last; ++number) {
    while (number >= container->firstPiece + container->pieces.size()) ++container;
    const std::size_t i = number - container->firstPiece;
    const std::string_view piece = container->pieces[i];
    if (piece.empty()) continue;  // a large container of its own
    const int depth = container->depth + 1;
    if (container->isArray()) {
      place(container->array->data() + i,
            readValue(run, inPlace, parser, stacks, piece, depth, readableEnd));
      continue;
    }
    JSONValue key;
    const char* valueStart = nullptr;
    JSONReader keys(run.arena, nullptr, inPlace, stacks);
    if (!keys.memberKey(piece, parser, key, valueStart)) fail("The text is not valid JSON");
    std::string_view valueText(valueStart,
                               static_cast<std::size_t>(piece.data() + piece.size() - valueStart));
    JSONValue value = readValue(run, inPlace, parser, stacks, valueText, depth, readableEnd);
    place(container->members() + i, JSONReader::member(std::move(key), std::move(value)));
  }
}

// An object of many members, ordered on several threads: each share of
// the members gives its key prefixes, the keys are cut into ranges of about
// equal shares, and each range is ordered and placed into the object on a
// thread of its own.
JSONValue orderedObject(JSONArena* arena, std::span<JSONObject::Member> members,
                        unsigned threads) {
  const std::size_t count = members.size();
  if (count < parallelOrderMembers || threads < 2) return JSONReader::objectNode(arena, members);
  std::vector<MemberPrefixes> prefixes(threads);
  onThreadsRethrowing(threads, [&](unsigned t) {
    prefixes[t] = memberPrefixes(members, count * t / threads, count * (t + 1) / threads);
  });
  const std::vector<MemberOrderEntry> bounds = keyRanges(prefixes, threads);
  std::vector<std::vector<std::size_t>> orders(bounds.size() + 1);
  onThreadsRethrowing(static_cast<unsigned>(orders.size()), [&](unsigned range) {
    orders[range] = rangeOrder(members, prefixes, bounds, range);
  });
  std::vector<std::size_t> offsets(orders.size() + 1, 0);
  for (std::size_t r = 0; r < orders.size(); ++r) offsets[r + 1] = offsets[r] + orders[r].size();
  JSONObject* node = JSONReader::emptyNode<JSONObject>(arena, offsets.back());
  onThreads(static_cast<unsigned>(orders.size()), [&](unsigned range) noexcept {
    JSONReader::placeMembers(node, offsets[range], members, orders[range]);
  });
  return JSONReader::finished(arena, node, offsets.back());
}

}  // namespace

unsigned readerCount() noexcept { return std::min(mostReaders, usableCPUs()); }

JSONValue readLarge(simdjson::padded_string_view input, unsigned readers,
                    const std::shared_ptr<const std::string>& kept) {
  const std::string_view text(input.data(), input.length());
  std::vector<LargeContainer> containers = splitLarge(text);
  std::size_t pieceCount = 0;
  std::size_t nodeBytes = 0;
  for (LargeContainer& container : containers) {
    const std::size_t count = container.pieces.size();
    if (count > JSONArray::max_size()) fail("The text holds a container too large");
    container.firstPiece = pieceCount;
    pieceCount += count;
    nodeBytes += container.isArray() ? sizeof(JSONArray) + count * sizeof(JSONValue)
                                     : sizeof(JSONObject) + count * sizeof(JSONObject::Member);
  }
  // Not shaped as a container, or too few pieces to share out: read whole,
  // which also gives the precise failure.
  if (containers.empty() || pieceCount - (containers.size() - 1) < 4 * readers) {
    return readWhole(input, kept);
  }

  ArenaReference reference{JSONArena::create(nodeBytes)};
  JSONArena* arena = reference.arena;
  arena->facts.textSize = text.size();
  if (kept) arena->keep(kept);
  for (LargeContainer& container : containers) {
    const std::size_t count = container.pieces.size();
    if (container.isArray()) {
      container.array = JSONReader::emptyNode<JSONArray>(arena, count);
    } else {
      container.memberStorage.reset(new unsigned char[count * sizeof(JSONObject::Member)]);
    }
  }
  std::vector<Run> runs = shareOut(containers, readers, arena, kept);
  const char* readableEnd = text.data() + text.size() + simdjson::SIMDJSON_PADDING;
  onThreadsRethrowing(readers, [&](unsigned r) {
    readRun(runs[r], containers, kept != nullptr, readableEnd);
  });
  int nesting = containers.back().depth;  // the deepest container split
  for (const Run& run : runs) {
    run.arena->facts.nesting = run.nesting;
    nesting = std::max(nesting, run.nesting);
  }
  arena->facts.nesting = nesting;

  // Innermost first: each container, finished, fills its slot in its parent.
  JSONReader keys(arena, nullptr, kept != nullptr, threadStacks(pieceStackBytes));
  for (std::size_t c = containers.size(); c-- > 0;) {
    const LargeContainer& container = containers[c];
    const std::size_t count = container.pieces.size();
    JSONValue value = container.isArray()
                          ? JSONReader::finished(arena, container.array, count)
                          : orderedObject(arena, std::span(container.members(), count), readers);
    arena->facts.large.push_back({JSONReader::nodeOf(value), container.text.size()});
    if (c == 0) {
      std::sort(arena->facts.large.begin(), arena->facts.large.end());
      return JSONReader::documentValue(arena, std::move(value));
    }
    const LargeContainer& parent = containers[container.parent];
    if (parent.isArray()) {
      place(parent.array->data() + container.slot, value);
      continue;
    }
    JSONValue key;
    const char* valueStart = nullptr;
    if (!keys.memberKey(container.member, threadParser(), key, valueStart)) {
      fail("The text is not valid JSON");
    }
    place(parent.members() + container.slot, JSONReader::member(std::move(key), std::move(value)));
  }
  return JSONValue();  // not reached: the top-level container comes last
}

}  // namespace quendaline::reading
