#pragma once

// Reading JSON text into JSONValue: simdjson's On-Demand reader finds and
// validates the tokens (UTF-8 included); JSONReader's walk classifies them.
// What the reading of a whole text (JSONDecoding.cpp) and of a large one on
// several threads (JSONLargeRead.cpp) share.

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "values/JSONValue.h"
#include "values/json/JSONArena.h"
#include "values/json/JSONNumber.h"
#include "values/json/JSONObjectOrder.h"

namespace quendaline::reading {

namespace ondemand = simdjson::ondemand;

inline constexpr int maxDepth = 512;

[[noreturn]] inline void fail(const char* reason) { throw JSONDecodingError(reason); }

template <class T>
T take(simdjson::simdjson_result<T> result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) fail("The text is not valid JSON");
  return value;
}

inline std::string_view withoutTrailingSpace(std::string_view token) noexcept {
  while (!token.empty()) {
    char last = token.back();
    if (last != ' ' && last != '\t' && last != '\n' && last != '\r') break;
    token.remove_suffix(1);
  }
  return token;
}

inline JSONValue numberFromToken(std::string_view token) {
  std::optional<JSONValue> number = classifyJSONNumber(withoutTrailingSpace(token));
  if (!number) fail("The text holds a number that is not valid or too large for a double");
  return std::move(*number);
}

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
    arena_->facts.nesting = nesting_;
    return documentValue(arena_, std::move(result));
  }

  // A document's top-level value made in `arena`, turned into one that holds
  // a reference to it; its container, if it is one, is the arena's root.
  static JSONValue documentValue(JSONArena* arena, JSONValue value) noexcept {
    if (value.kind() == JSONValue::Kind::array || value.kind() == JSONValue::Kind::object) {
      arena->facts.root = reinterpret_cast<const void*>(value.payload_);
    }
    value.becomeHandle();
    return value;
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
  // A container made by emptyNode and filled in place (each part by one
  // thread), finished with its size.
  template <class Node>
  static JSONValue finished(JSONArena* arena, Node* node, std::size_t count) noexcept {
    node->size_ = static_cast<std::uint32_t>(count);
    constexpr bool isArray = std::is_same_v<Node, JSONArray>;
    return JSONValue(isArray ? JSONValue::Kind::array : JSONValue::Kind::object, node, arena);
  }
  // The large container's address, as the writer looks it up.
  static const void* nodeOf(const JSONValue& value) noexcept {
    return reinterpret_cast<const void*>(value.payload_);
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

  // The parts of a member whose text is `piece` ("key" : value, trimmed):
  // its key with the quotation marks, and where its value's text starts;
  // false when the piece does not start so.
  static bool memberParts(std::string_view piece, std::string_view& quotedKey,
                          const char*& valueStart) noexcept {
    const char* p = piece.data();
    const char* end = p + piece.size();
    if (p == end || *p != '"') return false;
    for (++p; p < end && *p != '"'; ++p) {
      if (static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '\\') ++p;
    }
    if (p >= end) return false;
    ++p;  // past the closing quotation mark
    quotedKey = std::string_view(piece.data(), static_cast<std::size_t>(p - piece.data()));
    while (p < end && isJSONWhiteSpace(*p)) ++p;
    if (p == end || *p != ':') return false;
    ++p;
    while (p < end && isJSONWhiteSpace(*p)) ++p;
    if (p == end) return false;
    valueStart = p;
    return true;
  }

  // The key of a member whose text is `piece`, and where its value's text
  // starts; false when the piece does not start as a member. A key without
  // escapes is taken as it stands once its bytes are checked as the
  // whole-text reader would; one with escapes is read as a text.
  bool memberKey(std::string_view piece, ondemand::parser& parser, JSONValue& key,
                 const char*& valueStart) {
    std::string_view quoted;
    if (!memberParts(piece, quoted, valueStart)) return false;
    std::string_view content = quoted.substr(1, quoted.size() - 2);
    if (content.find('\\') == std::string_view::npos) {
      if (!simdjson::validate_utf8(content.data(), content.size())) return false;
      key = documentString(content);  // control characters are checked already
      return true;
    }
    ondemand::document doc;
    if (parser.iterate(simdjson::padded_string_view(quoted, quoted.size() + 64)).get(doc) !=
        simdjson::SUCCESS) {
      return false;
    }
    JSONReader reader(arena_, quoted.data() + quoted.size(), inPlace_, elements_, members_);
    key = reader.whole(doc, 2);
    return true;
  }

  // Members in the text's order into a node in the arena, sorted by key,
  // the first of repeated keys kept. Members left behind (later ones of
  // repeated keys) hold no reference; dropping them frees nothing.
  static JSONValue objectNode(JSONArena* arena, std::span<JSONObject::Member> given) {
    if (given.size() > JSONObject::max_size()) fail("The text holds a container too large");
    std::span<const std::size_t> order = sortedMemberOrder(given);
    JSONObject* node = emptyNode<JSONObject>(arena, order.size());
    placeMembers(node, 0, given, order);
    return finished(arena, node, order.size());
  }

 private:
  // An element or member value inside a container that `closer` ends. The
  // token's first byte tells its kind, so the reader never asks simdjson
  // for the type and reads scalars from their raw text.
  //
  // After every value the next token must be a comma or `closer`. simdjson
  // checks that once a value is used up; what is left unread it skips by
  // counting brackets, taking a string followed by a colon for a key, so
  // that [1,"b":1},2] would lose tokens without a word. So every value is
  // used up, but for a number, which is read from its token alone.
  JSONValue value(ondemand::value value, int depth, char closer) {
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
      default: {
        // The token reaches up to the next one. (simdjson would skip the
        // number as the one token it is; the rule is not left to that.)
        const char* next = token.data() + token.size();
        if (next == end_ || (*next != ',' && *next != closer)) fail("The text is not valid JSON");
        return numberFromToken(token);
      }
    }
  }

  // A string token is the quoted text and any white space before the next
  // token. Text without a backslash is its own value: simdjson has checked
  // the whole document's UTF-8 and refused raw control characters, so it is
  // also plain. Only text with escapes is unescaped. A string inside a
  // container is used up either way (its quotation mark checked); one that
  // is a whole document is all of its text.
  template <class Source>
  JSONValue string(Source& source, std::string_view token) {
    token = withoutTrailingSpace(token);
    if (token.size() >= 2 && token.back() == '"') {
      std::string_view content = token.substr(1, token.size() - 2);
      if (std::memchr(content.data(), '\\', content.size()) == nullptr) {
        if constexpr (std::is_same_v<Source, ondemand::value>) take(source.get_raw_json_string());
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
    for (auto element : array) {
      elements_.push_back(value(take(std::move(element)), depth + 1, ']'));
    }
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
      members_.push_back(
          JSONObject::Member(std::move(keyText), value(member.value(), depth + 1, '}')));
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

  JSONArena* arena_;
  const char* end_;  // of the text
  bool inPlace_;
  int nesting_ = 0;  // the deepest container level reached
  std::vector<JSONValue>& elements_;
  std::vector<JSONObject::Member>& members_;
};

// Kept between documents, as simdjson advises: its buffers grow to the
// largest text read on the thread and are then reused.
inline ondemand::parser& threadParser() {
  thread_local ondemand::parser parser;
  return parser;
}

// Room for as many values as a text of `bytes` could hold ("1," per
// element, "\"\":1," per member), up to a quarter of a million of each:
// reserved once per thread, so the stacks rarely move, and only the pages in
// use are ever touched. Each read starts them empty.
inline JSONReader::Stacks& threadStacks(std::size_t bytes) {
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

// The text read whole, on this thread. `text`, when given, is the text
// `input` views: the document keeps it.
JSONValue readWhole(simdjson::padded_string_view input,
                    const std::shared_ptr<const std::string>& text);

// A text of this size or more is read on several threads when it is a
// large container; gives what readWhole gives.
inline constexpr std::size_t largeTextBytes = std::size_t{1} << 20;
JSONValue readLarge(simdjson::padded_string_view input, unsigned readers,
                    const std::shared_ptr<const std::string>& kept);
// How many threads read a large text.
unsigned readerCount() noexcept;

}  // namespace quendaline::reading
