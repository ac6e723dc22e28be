#include "values/JSONValue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "values/UnicodeText.h"

namespace quendaline {

// A string too long to store inline: its size, then its bytes.
struct JSONValue::LongString {
  std::size_t size;

  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }

  static LongString* make(std::string_view text) {
    void* memory = ::operator new(sizeof(LongString) + text.size());
    auto* string = new (memory) LongString{text.size()};
    std::memcpy(string->data(), text.data(), text.size());
    return string;
  }
  static void destroy(LongString* string) noexcept { ::operator delete(string); }
};

namespace {

char* inlineData(void* words) noexcept { return static_cast<char*>(words) + 2; }
const char* inlineData(const void* words) noexcept { return static_cast<const char*>(words) + 2; }

}  // namespace

JSONValue::JSONValue(std::string_view text) {
  setKind(Kind::string);
  if (text.size() <= inlineCapacity) {
    words_.inlineSize = static_cast<std::uint8_t>(text.size());
    std::memcpy(inlineData(&words_), text.data(), text.size());
  } else {
    words_.payload.longString = LongString::make(text);
  }
}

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

const JSONObject* JSONValue::object() const noexcept {
  return kind() == Kind::object ? words_.payload.object : nullptr;
}
JSONObject* JSONValue::object() noexcept {
  return kind() == Kind::object ? words_.payload.object : nullptr;
}
const JSONArray* JSONValue::array() const noexcept {
  return kind() == Kind::array ? words_.payload.array : nullptr;
}
JSONArray* JSONValue::array() noexcept {
  return kind() == Kind::array ? words_.payload.array : nullptr;
}

std::optional<std::string_view> JSONValue::string() const noexcept {
  if (kind() != Kind::string) return std::nullopt;
  if (isInlineString()) return std::string_view(inlineData(&words_), words_.inlineSize);
  LongString* string = words_.payload.longString;
  return std::string_view(string->data(), string->size);
}

std::optional<std::int64_t> JSONValue::integer() const noexcept {
  if (kind() != Kind::integer) return std::nullopt;
  return words_.payload.integer;
}
std::optional<double> JSONValue::number() const noexcept {
  if (kind() != Kind::number) return std::nullopt;
  return words_.payload.number;
}
std::optional<bool> JSONValue::boolean() const noexcept {
  if (kind() != Kind::boolean) return std::nullopt;
  return words_.payload.boolean;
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

// Sorts by key bytes and keeps the first of each run of equal keys, so the
// first occurrence of a repeated key wins. Objects of API bodies are small:
// a stable insertion sort beats a merge sort and needs no buffer.
void sortUnique(std::vector<JSONObject::Member>& members) {
  auto byKey = [](const JSONObject::Member& a, const JSONObject::Member& b) {
    return a.key() < b.key();
  };
  if (members.size() <= 32) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!byKey(members[i], members[i - 1])) continue;
      JSONObject::Member moving = std::move(members[i]);
      std::size_t j = i;
      do {
        members[j] = std::move(members[j - 1]);
        --j;
      } while (j > 0 && byKey(moving, members[j - 1]));
      members[j] = std::move(moving);
    }
  } else if (!std::is_sorted(members.begin(), members.end(), byKey)) {
    std::stable_sort(members.begin(), members.end(), byKey);
  }
  auto sameKey = [](const JSONObject::Member& a, const JSONObject::Member& b) {
    return a.key() == b.key();
  };
  members.erase(std::unique(members.begin(), members.end(), sameKey), members.end());
}

}  // namespace

JSONObject::JSONObject(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
  members_.reserve(members.size());
  for (const auto& [key, value] : members) members_.emplace_back(key, value);
  sortUnique(members_);
}

JSONObject::JSONObject(std::vector<Member> members) : members_(std::move(members)) {
  sortUnique(members_);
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
