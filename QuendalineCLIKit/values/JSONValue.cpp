#include "values/JSONValue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "values/UnicodeText.h"

namespace quendaline {

JSONValue::LongString* JSONValue::LongString::make(std::string_view text) {
  void* memory = ::operator new(sizeof(LongString) + text.size());
  auto* string = new (memory) LongString{text.size()};
  std::memcpy(string + 1, text.data(), text.size());
  return string;
}

void JSONValue::LongString::destroy(LongString* string) noexcept { ::operator delete(string); }

namespace {

char* inlineData(void* words) noexcept { return static_cast<char*>(words) + 2; }
const char* inlineData(const void* words) noexcept { return static_cast<const char*>(words) + 2; }

}  // namespace

namespace {

// Whether the text needs nothing but copying on the output line: no byte
// below 0x20, no quotation mark, no backslash, and valid UTF-8. Eight bytes
// at a time.
bool isPlain(std::string_view text, bool knownValid) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t escapes = 0;
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < text.size(); i += 8) {
    std::uint64_t word = ones * ' ';  // a short tail is padded with blanks
    std::memcpy(&word, text.data() + i, std::min<std::size_t>(8, text.size() - i));
    escapes |= ((word - ones * 0x20) & ~word & highs) | hasZero(word ^ (ones * '"')) |
               hasZero(word ^ (ones * '\\'));
    high |= word & highs;
  }
  if (escapes != 0) return false;
  return high == 0 || knownValid || isValidUTF8(text);
}

}  // namespace

void JSONValue::setString(std::string_view text, bool knownValid) {
  setKind(Kind::string);
  std::uint8_t flags = isPlain(text, knownValid) ? plainText : 0;
  if (text.size() <= inlineCapacity) {
    words_.inlineSize = static_cast<std::uint8_t>(text.size()) | flags;
    std::memcpy(inlineData(&words_), text.data(), text.size());
  } else {
    words_.inlineChars[0] = static_cast<char>(flags);
    words_.payload.longString = LongString::make(text);
  }
}

JSONValue::JSONValue(std::string_view text) { setString(text, false); }

JSONValue::JSONValue(std::string_view text, ValidUTF8) { setString(text, true); }

JSONValue::JSONValue(JSONArray array) {
  setKind(Kind::array);
  words_.payload.array = new JSONArray(std::move(array));
}

JSONValue::JSONValue(JSONObject object) {
  setKind(Kind::object);
  words_.payload.object = new JSONObject(std::move(object));
}

JSONValue::JSONValue(const JSONValue& other) : words_(other.words_) {
  switch (kind()) {
    case Kind::string:
      if (!isInlineString()) {
        LongString* source = other.words_.payload.longString;
        words_.payload.longString = LongString::make({source->data(), source->size});
      }
      break;
    case Kind::array:
      words_.payload.array = new JSONArray(*other.words_.payload.array);
      break;
    case Kind::object:
      words_.payload.object = new JSONObject(*other.words_.payload.object);
      break;
    default:
      break;
  }
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
  if (this != &other) {
    JSONValue copy(other);
    swap(copy);
  }
  return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
  if (this != &other) {
    release();
    words_ = other.words_;
    other.setKind(Kind::null);
  }
  return *this;
}

void JSONValue::release() noexcept {
  switch (kind()) {
    case Kind::string:
      if (!isInlineString()) LongString::destroy(words_.payload.longString);
      break;
    case Kind::array:
      delete words_.payload.array;
      break;
    case Kind::object:
      delete words_.payload.object;
      break;
    default:
      break;
  }
}

bool operator==(const JSONValue& lhs, const JSONValue& rhs) {
  if (lhs.kind() != rhs.kind()) return false;
  switch (lhs.kind()) {
    case JSONValue::Kind::null:
      return true;
    case JSONValue::Kind::boolean:
      return lhs.words_.payload.boolean == rhs.words_.payload.boolean;
    case JSONValue::Kind::integer:
      return lhs.words_.payload.integer == rhs.words_.payload.integer;
    case JSONValue::Kind::number:
      return lhs.words_.payload.number == rhs.words_.payload.number;
    case JSONValue::Kind::string:
      return canonicallyEquivalent(*lhs.string(), *rhs.string());
    case JSONValue::Kind::array:
      return *lhs.words_.payload.array == *rhs.words_.payload.array;
    case JSONValue::Kind::object:
      return *lhs.words_.payload.object == *rhs.words_.payload.object;
  }
  return false;
}

// JSONObject

namespace {

bool keyLess(const JSONObject::Member& member, std::string_view key) noexcept {
  return member.key() < key;
}

// The first eight key bytes as a big-endian number, so most key comparisons
// are one integer comparison; equal prefixes fall back to the bytes.
std::uint64_t keyPrefix(std::string_view key) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, key.data(), std::min<std::size_t>(key.size(), 8));
  return __builtin_bswap64(word);
}

// Moves the members out of the span in key byte order, keeping the first of
// each run of equal keys (the sort is stable, so the first occurrence of a
// repeated key wins). The result has exactly the capacity it needs.
std::vector<JSONObject::Member> sortedUnique(std::span<JSONObject::Member> members) {
  struct Entry {
    std::uint64_t prefix;
    std::size_t index;
  };
  auto before = [&members](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return members[a.index].key() < members[b.index].key();
  };
  const std::size_t count = members.size();
  thread_local std::vector<Entry> order;  // reused: most objects are small
  order.resize(count);
  bool sorted = true;
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = Entry{keyPrefix(members[i].key()), i};
    sorted = sorted && (i == 0 || !before(order[i], order[i - 1]));
  }
  if (!sorted) {
    if (count <= 32) {  // insertion sort beats a merge sort on small objects
      for (std::size_t i = 1; i < count; ++i) {
        Entry moving = order[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = moving;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), before);
    }
  }
  std::vector<JSONObject::Member> result;
  result.reserve(count);
  std::string_view previous;
  for (std::size_t i = 0; i < count; ++i) {
    JSONObject::Member& member = members[order[i].index];
    if (i > 0 && member.key() == previous) continue;
    result.push_back(std::move(member));
    previous = result.back().key();
  }
  if (result.size() < count) result.shrink_to_fit();
  return result;
}

}  // namespace

JSONObject::JSONObject(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
  std::vector<Member> given;
  given.reserve(members.size());
  for (const auto& [key, value] : members) given.emplace_back(key, value);
  members_ = sortedUnique(given);
}

JSONObject::JSONObject(std::vector<Member> members) : members_(sortedUnique(members)) {}

JSONObject JSONObject::takingMembers(std::span<Member> members) {
  JSONObject object;
  object.members_ = sortedUnique(members);
  return object;
}

std::vector<JSONObject::Member>::const_iterator JSONObject::lowerBound(
    std::string_view key) const noexcept {
  return std::lower_bound(members_.begin(), members_.end(), key, keyLess);
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
  auto found = lowerBound(key);
  if (found == members_.end() || found->key() != key) return nullptr;
  return &found->value;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
  return const_cast<JSONValue*>(std::as_const(*this).find(key));
}

void JSONObject::set(std::string_view key, JSONValue value) {
  auto position = members_.begin() + (lowerBound(key) - members_.cbegin());
  if (position != members_.end() && position->key() == key) {
    position->value = std::move(value);
  } else {
    members_.emplace(position, key, std::move(value));
  }
}

bool JSONObject::insert(std::string_view key, JSONValue value) {
  auto position = members_.begin() + (lowerBound(key) - members_.cbegin());
  if (position != members_.end() && position->key() == key) return false;
  members_.emplace(position, key, std::move(value));
  return true;
}

bool JSONObject::erase(std::string_view key) {
  auto position = lowerBound(key);
  if (position == members_.end() || position->key() != key) return false;
  members_.erase(position);
  return true;
}

bool operator==(const JSONObject& lhs, const JSONObject& rhs) {
  if (lhs.size() != rhs.size()) return false;
  bool sameKeys = std::equal(lhs.begin(), lhs.end(), rhs.begin(),
                             [](const JSONObject::Member& a, const JSONObject::Member& b) {
                               return a.key() == b.key();
                             });
  if (sameKeys) {
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(),
                      [](const JSONObject::Member& a, const JSONObject::Member& b) {
                        return a.value == b.value;
                      });
  }
  // Keys are text, so canonically equivalent keys written with different
  // bytes are the same key: compare in the order of their normal forms.
  using Entry = std::pair<std::string, const JSONValue*>;
  auto normalized = [](const JSONObject& object) {
    std::vector<Entry> entries;
    entries.reserve(object.size());
    for (const auto& member : object) entries.emplace_back(nfc(member.key()), &member.value);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return entries;
  };
  std::vector<Entry> left = normalized(lhs);
  std::vector<Entry> right = normalized(rhs);
  return std::equal(left.begin(), left.end(), right.begin(), [](const Entry& a, const Entry& b) {
    return a.first == b.first && *a.second == *b.second;
  });
}

}  // namespace quendaline
