// Reading JSON text into JSONValue: simdjson's On-Demand reader finds and
// validates the tokens (UTF-8 included); this walk classifies them.

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "values/json/JSONArena.h"
#include "values/json/JSONContainerSplit.h"
#include "values/json/JSONNumber.h"
#include "values/json/JSONObjectOrder.h"
#include "values/json/OnThreads.h"
#include "values/JSONValue.h"

namespace quendaline {
namespace {

namespace ondemand = simdjson::ondemand;

constexpr int maxDepth = 512;

[[noreturn]] void fail(const char* reason) { throw JSONDecodingError(reason); }

template <class T>
T take(simdjson::simdjson_result<T> result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) fail("The text is not valid JSON");
  return value;
}

std::string_view withoutTrailingSpace(std::string_view token) noexcept {
  while (!token.empty()) {
    char last = token.back();
    if (last != ' ' && last != '\t' && last != '\n' && last != '\r') break;
    token.remove_suffix(1);
  }
  return token;
}

JSONValue numberFromToken(std::string_view token) {
  std::optional<JSONValue> number = classifyJSONNumber(withoutTrailingSpace(token));
  if (!number) fail("The text holds a number that is not valid or too large for a double");
  return std::move(*number);
}

}  // namespace

// The walk over simdjson's tokens. Long strings and containers go into the
// document's arena; the values made here hold no reference to it (they live
// inside it or on the reader's stacks) until the top-level value becomes a
// handle. Strings are valid UTF-8 already: simdjson checked the whole text.
class JSONReader {
 public:
  // The stacks are kept between documents; each read starts them empty.
  struct Stacks {
    std::vector<JSONValue> elements;
    std::vector<JSONObject::Member> members;
  };

  // `inPlace`: the document keeps its text, so long strings without
  // escapes can point into it.
  JSONReader(JSONArena* arena, const char* end, bool inPlace, Stacks& stacks) noexcept
      : JSONReader(arena, end, inPlace, stacks.elements, stacks.members) {}

  // The document's top-level value, holding a reference to the arena.
  JSONValue document(ondemand::document& doc) {
    JSONValue result = whole(doc, 1);
    if (result.kind() == JSONValue::Kind::array || result.kind() == JSONValue::Kind::object) {
      arena_->facts.root = reinterpret_cast<const void*>(result.payload_);
    }
    arena_->facts.nesting = nesting_;
    result.becomeHandle();
    return result;
  }

  // One value that is all of `doc`'s text, standing `depth` levels deep.
  // Scalars must be the whole text but for white space; containers must be
  // followed by nothing.
  JSONValue whole(ondemand::document& doc, int depth) {
    ondemand::json_type type = take(doc.type());
    if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
      JSONValue result = type == ondemand::json_type::array
                             ? array(take(doc.get_array()), depth)
                             : object(take(doc.get_object()), depth);
      // Past the last token there is no current location.
      const char* rest = nullptr;
      if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
        fail("The text continues after the JSON value");
      }
      return result;
    }
    std::string_view token = take(doc.raw_json_token());
    if (token.data() + token.size() != end_) fail("The text continues after the JSON value");
    switch (type) {
      case ondemand::json_type::number:
        return numberFromToken(token);
      case ondemand::json_type::string:
        return string(doc, token);
      case ondemand::json_type::boolean:
      case ondemand::json_type::null:
        // Read from the token: simdjson reads a top-level literal through a
        // buffer as long as the literal, so white space after it (a line
        // feed after "true") made it fail.
        return literal(withoutTrailingSpace(token));
      default:
        fail("The text is not valid JSON");
    }
  }

  static JSONValue literal(std::string_view text) {
    if (text == "true") return JSONValue(true);
    if (text == "false") return JSONValue(false);
    if (text != "null") fail("The text is not valid JSON");
    return JSONValue();
  }

  int nesting() const noexcept { return nesting_; }

  // An empty array or object in the arena with room for `count` elements or
  // members right behind it. Its capacity stays 0: the arena owns them.
  template <class Node>
  static Node* emptyNode(JSONArena* arena, std::size_t count) {
    using Item = std::remove_pointer_t<decltype(Node::data_)>;
    auto* node = new (arena->allocate(sizeof(Node) + count * sizeof(Item))) Node();
    node->data_ = reinterpret_cast<Item*>(reinterpret_cast<char*>(node) + sizeof(Node));
    return node;
  }
  // The top-level container of a document read by several threads, made by
  // emptyNode and filled in place (each part by one thread), finished with
  // its size into the document's value.
  template <class Node>
  static JSONValue finishedTopLevel(JSONArena* arena, Node* node, std::size_t count) {
    node->size_ = static_cast<std::uint32_t>(count);
    arena->facts.root = node;
    constexpr bool isArray = std::is_same_v<Node, JSONArray>;
    JSONValue result(isArray ? JSONValue::Kind::array : JSONValue::Kind::object, node, arena);
    result.becomeHandle();
    return result;
  }
  static void placeMembers(JSONObject* node, std::size_t at,
                           std::span<const JSONObject::Member> given,
                           std::span<const std::size_t> order) noexcept {
    for (std::size_t index : order) relocate(node->data_ + at++, &given[index], 1);
  }

  // A scalar that is all of `text` (trimmed), read without simdjson when it
  // is a number, a literal or a string without escapes: checked as
  // simdjson checks it. False leaves the text to a full read.
  bool scalar(std::string_view text, JSONValue& result) {
    switch (text.front()) {
      case '"':
        if (text.size() < 2 || text.back() != '"') return false;
        text = text.substr(1, text.size() - 2);
        if (!isPlainContent(text)) return false;
        result = documentString(text);
        return true;
      case 't':
      case 'f':
      case 'n':
        result = literal(text);
        return true;
      case '[':
      case '{':
        return false;
      default:
        result = numberFromToken(text);
        return true;
    }
  }

  // String content that needs no unescaping: no quotation mark, backslash
  // or control character, and valid UTF-8.
  static bool isPlainContent(std::string_view content) noexcept {
    for (char c : content) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    }
    return simdjson::validate_utf8(content.data(), content.size());
  }

  static JSONObject::Member member(JSONValue key, JSONValue value) noexcept {
    return JSONObject::Member(std::move(key), std::move(value));
  }

  // The key of a member whose text is `piece` ("key" : value, trimmed), and
  // where its value's text starts; false when the piece does not start so.
  // A key without escapes is taken as it stands once its bytes are checked
  // as the whole-text reader would; one with escapes is read as a text.
  bool memberKey(std::string_view piece, ondemand::parser& parser, JSONValue& key,
                 const char*& valueStart) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    if (p == end || *p != '"') return false;
    bool escaped = false;
    for (++p; p < end && *p != '"'; ++p) {
      if (static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '\\') {
        escaped = true;
        ++p;
      }
    }
    if (p >= end) return false;
    const char* keyEnd = p + 1;  // past the closing quotation mark
    std::string_view content(piece.data() + 1, static_cast<std::size_t>(p - piece.data() - 1));
    if (!escaped) {
      if (!simdjson::validate_utf8(content.data(), content.size())) return false;
      key = documentString(content);  // control characters are checked above
    } else {
      std::string_view text(piece.data(), static_cast<std::size_t>(keyEnd - piece.data()));
      ondemand::document doc;
      if (parser.iterate(simdjson::padded_string_view(text, text.size() + 64)).get(doc) !=
          simdjson::SUCCESS) {
        return false;
      }
      JSONReader reader(arena_, keyEnd, inPlace_, elements_, members_);
      key = reader.whole(doc, 2);
    }
    p = keyEnd;
    while (p < end && isJSONWhiteSpace(*p)) ++p;
    if (p == end || *p != ':') return false;
    ++p;
    while (p < end && isJSONWhiteSpace(*p)) ++p;
    if (p == end) return false;
    valueStart = p;
    return true;
  }

 private:
  // The token's first byte tells its kind, so the reader never asks
  // simdjson for the type and reads scalars from their raw text.
  JSONValue value(ondemand::value value, int depth) {
    std::string_view token = value.raw_json_token();
    if (token.empty() || token.data() + token.size() > end_) fail("The text is not valid JSON");
    switch (token.front()) {
      case '[':
        return array(take(value.get_array()), depth);
      case '{':
        return object(take(value.get_object()), depth);
      case '"':
        return string(value, token);
      case 't':
      case 'f':
        return JSONValue(take(value.get_bool()));
      case 'n':
        if (!take(value.is_null())) fail("The text is not valid JSON");
        return JSONValue();
      default:
        return numberFromToken(token);
    }
  }

  // A string token is the quoted text and any white space before the next
  // token. Text without a backslash is its own value: simdjson has checked
  // the whole document's UTF-8 and refused raw control characters, so it is
  // also plain. Only text with escapes is unescaped.
  template <class Source>
  JSONValue string(Source& source, std::string_view token) {
    token = withoutTrailingSpace(token);
    if (token.size() >= 2 && token.back() == '"') {
      std::string_view content = token.substr(1, token.size() - 2);
      if (std::memchr(content.data(), '\\', content.size()) == nullptr) {
        return documentString(content);
      }
    }
    return text(take(source.get_string()));
  }

  // A key ends at the first quotation mark unless a backslash comes first.
  JSONValue key(ondemand::field& field) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"' && *end != '\\') ++end;
    if (*end == '"') return documentString(std::string_view(start, end - start));
    return text(take(field.unescaped_key()));
  }

  // Escaped text: valid UTF-8, but it may hold characters the output line
  // escapes.
  JSONValue text(std::string_view text) { return JSONValue(text, true, arena_); }

  // Text without escapes, straight from the document: inline when short,
  // else in the arena or, when the document keeps its text, left where it
  // is. At least 16 bytes from text.data() are readable: the text ends in
  // padding.
  JSONValue documentString(std::string_view text) {
    JSONValue result;
    constexpr std::uint64_t flags = JSONValue::plainTextBit;
    if (text.size() <= JSONValue::inlineCapacity) {
      __extension__ using Word = unsigned __int128;
      Word bytes;
      std::memcpy(&bytes, text.data(), sizeof bytes);
      bytes &= (Word{1} << (8 * text.size())) - 1;  // zeros past the end
      Word layout = bytes << 16 | Word{text.size()} << 8 | flags |
                    std::uint64_t{JSONValue::inlined} << 3 |
                    static_cast<std::uint64_t>(JSONValue::Kind::string);
      result.tag_ = static_cast<std::uint64_t>(layout);
      result.payload_ = static_cast<std::uint64_t>(layout >> 64);
      return result;
    }
    JSONValue::LongString* string;
    if (inPlace_) {
      void* memory = arena_->allocate(sizeof(JSONValue::LongString));
      string = new (memory) JSONValue::LongString{text.size(), text.data()};
    } else {
      void* memory = arena_->allocate(sizeof(JSONValue::LongString) + text.size());
      string = JSONValue::copiedLongString(memory, text);
    }
    result.setNode(JSONValue::Kind::string, JSONValue::Form::arena, string,
                   flags | reinterpret_cast<std::uint64_t>(arena_) << 8);
    return result;
  }

  // Values made here own nothing (they live in the arena, or are scalars or
  // inline strings), so they are copied bytewise from the reader's stacks
  // into their node, and what stays behind on a stack needs no clearing.
  template <class T>
  static void relocate(T* to, const T* from, std::size_t count) noexcept {
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(T));
  }

  // Elements gather on a shared stack and then move into the arena, exactly
  // their count, right after the array itself.
  JSONValue array(ondemand::array array, int depth) {
    if (depth > maxDepth) fail("The text nests deeper than 512 levels");
    nesting_ = std::max(nesting_, depth);
    std::size_t mark = elements_.size();
    for (auto element : array) elements_.push_back(value(take(std::move(element)), depth + 1));
    std::size_t count = elements_.size() - mark;
    if (count > JSONArray::max_size()) fail("The text holds a container too large");
    JSONArray* node = emptyNode<JSONArray>(arena_, count);
    relocate(node->data_, elements_.data() + mark, count);
    node->size_ = static_cast<std::uint32_t>(count);
    elements_.resize(mark);
    return JSONValue(JSONValue::Kind::array, node, arena_);
  }

  JSONValue object(ondemand::object object, int depth) {
    if (depth > maxDepth) fail("The text nests deeper than 512 levels");
    nesting_ = std::max(nesting_, depth);
    std::size_t mark = members_.size();
    for (auto field : object) {
      ondemand::field member = take(std::move(field));
      JSONValue keyText = key(member);
      members_.push_back(JSONObject::Member(std::move(keyText), value(member.value(), depth + 1)));
    }
    JSONValue result = objectNode(arena_, std::span(members_).subspan(mark));
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
    return result;
  }

  JSONReader(JSONArena* arena, const char* end, bool inPlace, std::vector<JSONValue>& elements,
             std::vector<JSONObject::Member>& members) noexcept
      : arena_(arena), end_(end), inPlace_(inPlace), elements_(elements), members_(members) {}

  static bool isJSONWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  // Members in the text's order into a node in the arena, sorted by key,
  // the first of repeated keys kept. Members left behind (later ones of
  // repeated keys) hold no reference; dropping them frees nothing.
  static JSONValue objectNode(JSONArena* arena, std::span<JSONObject::Member> given) {
    if (given.size() > JSONObject::max_size()) fail("The text holds a container too large");
    return objectNode(arena, given, sortedMemberOrder(given));
  }
  // The same in an order found already.
  static JSONValue objectNode(JSONArena* arena, std::span<JSONObject::Member> given,
                              std::span<const std::size_t> order) {
    JSONObject* node = emptyNode<JSONObject>(arena, order.size());
    for (std::size_t index : order) relocate(node->data_ + node->size_++, &given[index], 1);
    return JSONValue(JSONValue::Kind::object, node, arena);
  }

  JSONArena* arena_;
  const char* end_;  // of the text
  bool inPlace_;
  int nesting_ = 0;  // the deepest container level reached
  std::vector<JSONValue>& elements_;
  std::vector<JSONObject::Member>& members_;
};

namespace {

// Kept between documents, as simdjson advises: its buffers grow to the
// largest text read on the thread and are then reused.
ondemand::parser& threadParser() {
  thread_local ondemand::parser parser;
  return parser;
}

// Room for as many values as a text of `bytes` could hold ("1," per
// element, "\"\":1," per member), up to a quarter of a million of each:
// reserved once per thread, so the stacks rarely move, and only the pages in
// use are ever touched. Each read starts them empty.
JSONReader::Stacks& threadStacks(std::size_t bytes) {
  thread_local JSONReader::Stacks stacks;
  stacks.elements.clear();
  stacks.members.clear();
  constexpr std::size_t reservationLimit = std::size_t{1} << 18;
  stacks.elements.reserve(std::min(bytes / 2 + 1, reservationLimit));
  stacks.members.reserve(std::min(bytes / 6 + 1, reservationLimit));
  return stacks;
}

// Drops the caller's reference to an arena when the read ends, however it
// ends; the result, when it lives in the arena, holds a reference of its own.
struct ArenaReference {
  explicit ArenaReference(JSONArena* arena) noexcept : arena(arena) {}
  JSONArena* arena;
  ArenaReference(const ArenaReference&) = delete;
  ArenaReference& operator=(const ArenaReference&) = delete;
  ~ArenaReference() { arena->release(); }
};

// `text`, when given, is the text `input` views: the document keeps it.
JSONValue readWhole(simdjson::padded_string_view input,
                    const std::shared_ptr<const std::string>& text) {
  ondemand::document doc;
  if (threadParser().iterate(input).get(doc) != simdjson::SUCCESS) {
    fail("The text is not valid JSON");
  }
  ArenaReference reference{JSONArena::create(input.length())};
  reference.arena->facts.textSize = input.length();
  if (text) reference.arena->keep(text);
  JSONReader reader(reference.arena, input.data() + input.length(), text != nullptr,
                    threadStacks(input.length()));
  return reader.document(doc);
}

// A large container at the top, the usual shape of a large API body, is
// read by several threads. One pass over the bytes finds the text of each
// element or member (see splitContainer); each thread then reads a run of
// them, each value as a text of its own, into an arena of its own that the
// document's arena keeps. Each element or member fills its own slot.
constexpr std::size_t parallelTextBytes = std::size_t{1} << 20;
constexpr unsigned mostReaders = 8;

unsigned readerCount() noexcept {
  return std::min(mostReaders, std::max(1u, std::thread::hardware_concurrency()));
}

// The pieces one thread reads, or why it could not.
struct Run {
  unsigned number = 0;  // in the text's order
  std::size_t first = 0;
  std::size_t last = 0;  // one past
  JSONArena* arena = nullptr;
  bool inPlace = false;
  int nesting = 0;
  std::exception_ptr failure;
};

// What every piece's reading needs besides its run.
struct Pieces {
  const std::vector<std::string_view>& texts;
  const char* readableEnd;  // of the whole text's padding
};

std::size_t runBytes(const std::vector<std::string_view>& pieces, const Run& run) noexcept {
  const std::string_view& last = pieces[run.last - 1];
  return static_cast<std::size_t>(last.data() + last.size() - pieces[run.first].data());
}

// One value that is all of `text`, read on `parser` as a text of its own.
JSONValue readValue(Run& run, ondemand::parser& parser, JSONReader::Stacks& stacks,
                    std::string_view text, const char* readableEnd) {
  JSONValue value;
  // Most members of a large object are scalars: no need for a text of their own.
  if (JSONReader(run.arena, nullptr, run.inPlace, stacks).scalar(text, value)) return value;
  simdjson::padded_string_view padded(text.data(), text.size(),
                                      static_cast<std::size_t>(readableEnd - text.data()));
  ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) fail("The text is not valid JSON");
  JSONReader reader(run.arena, text.data() + text.size(), run.inPlace, stacks);
  value = reader.whole(doc, 2);
  run.nesting = std::max(run.nesting, reader.nesting());
  return value;
}

// Values made by a read own nothing, so they are copied into slots bytewise.
template <class T>
void place(T* slot, const T& value) noexcept {
  std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&value), sizeof value);
}

// Each piece is read alone, so the stacks need room for one piece only; kept
// small, they stay out of the large mappings whose release at the thread's
// end would interrupt every other thread of the program.
constexpr std::size_t pieceStackBytes = 16384;

void readElements(Run& run, const Pieces& pieces, JSONValue* slots) {
  ondemand::parser& parser = threadParser();
  JSONReader::Stacks& stacks = threadStacks(pieceStackBytes);
  for (std::size_t i = run.first; i < run.last; ++i) {
    place(slots + i, readValue(run, parser, stacks, pieces.texts[i], pieces.readableEnd));
  }
}

void readMembers(Run& run, const Pieces& pieces, JSONObject::Member* slots) {
  ondemand::parser& parser = threadParser();
  JSONReader::Stacks& stacks = threadStacks(pieceStackBytes);
  for (std::size_t i = run.first; i < run.last; ++i) {
    const std::string_view piece = pieces.texts[i];
    JSONValue key;
    const char* valueStart = nullptr;
    JSONReader keys(run.arena, nullptr, run.inPlace, stacks);
    if (!keys.memberKey(piece, parser, key, valueStart)) fail("The text is not valid JSON");
    std::string_view valueText(valueStart,
                               static_cast<std::size_t>(piece.data() + piece.size() - valueStart));
    JSONValue value = readValue(run, parser, stacks, valueText, pieces.readableEnd);
    place(slots + i, JSONReader::member(std::move(key), std::move(value)));
  }
}

// Shares the pieces out in runs of about equal text, each of at least one
// piece and with an arena of its own that `arena` keeps, and reads each run
// on a thread of its own with `readRun(run)`. Gives the deepest nesting;
// the first failure in the text's order is the document's.
template <class ReadRun>
int readRuns(const Pieces& pieces, unsigned readers, std::string_view text, JSONArena* arena,
             const std::shared_ptr<const std::string>& kept, ReadRun readRun) {
  const std::size_t count = pieces.texts.size();
  std::vector<Run> runs(readers);
  std::size_t next = 0;
  for (unsigned r = 0; r < readers; ++r) {
    Run& run = runs[r];
    run.number = r;
    run.first = next;
    if (r + 1 == readers) {
      next = count;
    } else {
      const std::size_t lastAllowed = count - (readers - r - 1);  // one left for each later run
      const char* goal = text.data() + text.size() * (r + 1) / readers;
      ++next;
      while (next < lastAllowed && pieces.texts[next].data() < goal) ++next;
    }
    run.last = next;
    std::size_t bytes = runBytes(pieces.texts, run);
    JSONArena* own = JSONArena::create(bytes);
    try {
      arena->keep(own);
    } catch (...) {
      own->release();
      throw;
    }
    own->facts.textSize = bytes;
    run.arena = own;
    // A value copied out of a run holds its run's arena only, so each run
    // keeps the text its strings point into.
    if (kept) own->keep(kept);
    run.inPlace = kept != nullptr;
  }

  onThreads(readers, [&runs, &readRun](unsigned r) noexcept {
    try {
      readRun(runs[r]);
    } catch (...) {
      runs[r].failure = std::current_exception();
    }
  });

  int nesting = 1;
  for (Run& run : runs) {
    if (run.failure) std::rethrow_exception(run.failure);
    run.arena->facts.nesting = run.nesting;
    nesting = std::max(nesting, run.nesting);
  }
  return nesting;
}

JSONValue readInParallel(simdjson::padded_string_view input, unsigned readers,
                         const std::shared_ptr<const std::string>& kept) {
  const std::string_view text(input.data(), input.length());
  std::vector<std::string_view> texts;
  // Not shaped as a container, or too few pieces to share out: read whole,
  // which also gives the precise failure.
  const ContainerShape shape = splitContainer(text, texts);
  if (shape == ContainerShape::other || texts.size() < 4 * readers) return readWhole(input, kept);
  const Pieces pieces{texts, text.data() + text.size() + simdjson::SIMDJSON_PADDING};
  const std::size_t count = texts.size();
  if (count > JSONArray::max_size()) fail("The text holds a container too large");

  if (shape == ContainerShape::array) {
    ArenaReference reference{JSONArena::create(sizeof(JSONArray) + count * sizeof(JSONValue))};
    JSONArena* arena = reference.arena;
    arena->facts.textSize = text.size();
    if (kept) arena->keep(kept);
    JSONArray* node = JSONReader::emptyNode<JSONArray>(arena, count);
    JSONValue* slots = node->data();
    arena->facts.nesting = readRuns(pieces, readers, text, arena, kept,
                                    [&](Run& run) { readElements(run, pieces, slots); });
    return JSONReader::finishedTopLevel(arena, node, count);
  }

  // Members gather in the text's order, then sort into the object.
  ArenaReference reference{
      JSONArena::create(sizeof(JSONObject) + count * sizeof(JSONObject::Member))};
  JSONArena* arena = reference.arena;
  arena->facts.textSize = text.size();
  if (kept) arena->keep(kept);
  std::unique_ptr<unsigned char[]> storage(new unsigned char[count * sizeof(JSONObject::Member)]);
  auto* slots = reinterpret_cast<JSONObject::Member*>(storage.get());
  const std::span<JSONObject::Member> members(slots, count);
  std::vector<MemberPrefixes> prefixes(readers);
  arena->facts.nesting = readRuns(pieces, readers, text, arena, kept, [&](Run& run) {
    readMembers(run, pieces, slots);
    prefixes[run.number] = memberPrefixes(members, run.first, run.last);
  });
  // Then each range of keys is ordered on a thread of its own.
  const std::vector<MemberOrderEntry> bounds = keyRanges(prefixes, readers);
  std::vector<std::vector<std::size_t>> orders(bounds.size() + 1);
  std::vector<std::exception_ptr> failures(orders.size());
  onThreads(static_cast<unsigned>(orders.size()), [&](unsigned range) noexcept {
    try {
      orders[range] = rangeOrder(members, prefixes, bounds, range);
    } catch (...) {
      failures[range] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  // Each range's members go to their place in the object, on their thread.
  std::vector<std::size_t> offsets(orders.size() + 1, 0);
  for (std::size_t r = 0; r < orders.size(); ++r) offsets[r + 1] = offsets[r] + orders[r].size();
  JSONObject* node = JSONReader::emptyNode<JSONObject>(arena, offsets.back());
  onThreads(static_cast<unsigned>(orders.size()), [&](unsigned range) noexcept {
    JSONReader::placeMembers(node, offsets[range], members, orders[range]);
  });
  return JSONReader::finishedTopLevel(arena, node, offsets.back());
}

JSONValue read(simdjson::padded_string_view input,
               const std::shared_ptr<const std::string>& text = nullptr) {
  const unsigned readers = readerCount();
  if (input.length() >= parallelTextBytes && readers > 1) {
    return readInParallel(input, readers, text);
  }
  return readWhole(input, text);
}

}  // namespace

JSONValue JSONValue::decode(std::string_view bytes) { return decode(bytes, bytes.size()); }

JSONValue JSONValue::decode(std::string_view bytes, std::size_t readable) {
  if (bytes.empty()) return JSONValue();
  if (readable >= bytes.size() + simdjson::SIMDJSON_PADDING) {
    return read(simdjson::padded_string_view(bytes, readable));
  }
  simdjson::padded_string padded(bytes);
  return read(padded);
}

JSONValue JSONValue::decode(std::shared_ptr<const std::string> text) {
  if (!text || text->empty()) return JSONValue();
  if (text->capacity() < text->size() + simdjson::SIMDJSON_PADDING) return decode(*text);
  return read(simdjson::padded_string_view(text->data(), text->size(), text->capacity()), text);
}

}  // namespace quendaline
