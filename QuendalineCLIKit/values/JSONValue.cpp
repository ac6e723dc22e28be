/*
 * Implements a 16-byte JSON value and the array and object it can hold. A value is a tag word
 * (kind, form, flags) and a payload word; short text sits inside these, while longer text and
 * containers hang off a node on the heap or in an arena. Copying a heap value copies its node,
 * whereas copying an arena value adds a reference that release() gives back. Mutable access to an
 * arena container first replaces it with a heap copy of that one level. Objects keep their members
 * sorted by key bytes without repeats, and lookup, insertion and comparison rely on it.
 */
#include "values/JSONValue.h"

#include <algorithm>
#include <new>

#include "values/json/JSONArena.h"
#include "values/json/JSONObjectOrder.h"
#include "values/json/UnicodeText.h"

namespace quendaline {

namespace {

// Whether the text needs nothing but copying on the output line: no byte
// below 0x20, no quotation mark, no backslash, and valid UTF-8. Eight bytes
// at a time.
bool isPlain(std::string_view text, bool knownValid) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  // Nonzero exactly when some byte of v is zero. A borrow can also mark a byte above the true hit,
  // so the result tells whether there is a hit, not where.
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t escapes = 0;
  std::uint64_t high = 0;
  auto scan = [&](std::uint64_t word) {
    // A byte below 0x20 borrows and gets its top bit set: 0x1F - 0x20 gives 0xFF. Masking with
    // ~word leaves out bytes from 0x80 up, which `high` gathers. XOR with a repeated character
    // turns each match into a zero byte.
    escapes |= ((word - ones * 0x20) & ~word & highs) | hasZero(word ^ (ones * '"')) |
               hasZero(word ^ (ones * '\\'));
    high |= word & highs;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    scan(word);
  }
  if (i < text.size()) {
    // A blank is neither below 0x20, nor a quotation mark or backslash, nor above 0x7F, so the
    // padding cannot change the verdict.
    std::uint64_t word = ones * ' ';  // the tail, padded with blanks
    for (std::size_t k = 0; i + k < text.size(); ++k) {
      reinterpret_cast<unsigned char*>(&word)[k] = static_cast<unsigned char>(text[i + k]);
    }
    scan(word);
  }
  if (escapes != 0) return false;
  // Text without a high byte is ASCII and so valid; the full UTF-8 check runs only for the rest,
  // and only when the caller does not vouch for it.
  return high == 0 || knownValid || isValidUTF8(text);
}

template <class Node>
Node* node(std::uint64_t payload) noexcept {
  return reinterpret_cast<Node*>(payload);
}

}  // namespace

JSONValue::JSONValue(std::string_view text) : JSONValue(text, false, nullptr) {}

// Text that is not valid UTF-8 is stored all the same, only without plainTextBit.
JSONValue::JSONValue(std::string_view text, bool knownValid, JSONArena* arena) {
  std::uint64_t flags = isPlain(text, knownValid) ? plainTextBit : 0;
  if (text.size() <= inlineCapacity) {
    // Byte 0 holds kind, form and flags, byte 1 the length, and the text starts at byte 2. A text
    // of 10 bytes fills the 6 left in the tag and runs 4 into the payload.
    tag_ = static_cast<std::uint64_t>(Kind::string) | std::uint64_t{inlined} << 3 | flags |
           static_cast<std::uint64_t>(text.size()) << 8;
    // Cleared before the copy, which may write into it. Unused bytes must stay zero, as the key
    // sorting reads inline keys as whole words.
    payload_ = 0;
    std::memcpy(reinterpret_cast<char*>(this) + 2, text.data(), text.size());
    return;
  }
  void* memory = arena ? arena->allocate(sizeof(LongString) + text.size())
                       : ::operator new(sizeof(LongString) + text.size());
  LongString* string = copiedLongString(memory, text);
  if (arena) {
    // The arena's address sits above the low 8 bits of the tag, so it must fit in 56 bits. No
    // handleBit is set: the new value holds no reference to the arena until becomeHandle() or a
    // copy takes one.
    setNode(Kind::string, Form::arena, string, flags | reinterpret_cast<std::uint64_t>(arena) << 8);
  } else {
    setNode(Kind::string, heap, string, flags);
  }
}

JSONValue::JSONValue(Kind kind, const void* node, JSONArena* arena) noexcept {
  setNode(kind, Form::arena, node, reinterpret_cast<std::uint64_t>(arena) << 8);
}

JSONValue::JSONValue(JSONArray array) { setNode(Kind::array, heap, new JSONArray(std::move(array)), 0); }

JSONValue::JSONValue(std::vector<JSONValue> elements) : JSONValue(JSONArray(std::move(elements))) {}

JSONValue::JSONValue(JSONObject object) {
  setNode(Kind::object, heap, new JSONObject(std::move(object)), 0);
}

// Both words are copied first, which completes immediate and inline values. For a heap value the
// payload is then replaced by a new node; should that allocation throw, no destructor runs for
// this object, so the other's node is not freed.
JSONValue::JSONValue(const JSONValue& other) : tag_(other.tag_), payload_(other.payload_) {
  switch (form()) {
    case immediate:
    case inlined:
      return;
    case Form::arena:
      // Arena contents never change, so a copy shares them.
      tag_ |= handleBit;
      arenaOf()->retain();
      return;
    case heap:
      break;
  }
  switch (kind()) {
    case Kind::string: {
      std::string_view text = other.text();
      // The copied tag already carries the plain-text flag, so the text is not scanned again.
      void* memory = ::operator new(sizeof(LongString) + text.size());
      payload_ = reinterpret_cast<std::uint64_t>(copiedLongString(memory, text));
      return;
    }
    case Kind::array:
      payload_ = reinterpret_cast<std::uint64_t>(new JSONArray(*node<const JSONArray>(other.payload_)));
      return;
    case Kind::object:
      payload_ =
          reinterpret_cast<std::uint64_t>(new JSONObject(*node<const JSONObject>(other.payload_)));
      return;
    default:
      return;
  }
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
  if (this != &other) {
    // Copying first leaves this value untouched if the copy throws, and still works when `other`
    // lies inside this value.
    JSONValue copy(other);
    swap(copy);
  }
  return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
  if (this != &other) {
    // Depends on the order of the forms: heap and arena must come after immediate and inlined.
    if (form() >= heap) release();
    tag_ = other.tag_;
    payload_ = other.payload_;
    other.setImmediate(Kind::null, 0);
  }
  return *this;
}

// Call only for heap or arena values. An inlined string has text where the others have a pointer,
// and its kind alone would send it to operator delete.
void JSONValue::release() noexcept {
  if (form() == Form::arena) {
    // Values inside the arena hold no reference; only handles do.
    if (tag_ & handleBit) arenaOf()->release();
    return;
  }
  switch (kind()) {
    case Kind::string:
      ::operator delete(node<LongString>(payload_));
      return;
    case Kind::array:
      delete node<JSONArray>(payload_);
      return;
    case Kind::object:
      delete node<JSONObject>(payload_);
      return;
    default:
      return;
  }
}

// Makes a value that merely lies in an arena into one that keeps the arena alive. The bit is
// tested first, so a second call takes no second reference.
void JSONValue::becomeHandle() noexcept {
  if (form() == Form::arena && !(tag_ & handleBit)) {
    tag_ |= handleBit;
    arenaOf()->retain();
  }
}

// The kind must be array or object, since whatever is not an array is copied as an object. Heap
// containers return at once: copies of them are deep, so nobody shares them.
void JSONValue::makeUnique() {
  if (form() != Form::arena) return;
  // A container shared through the arena is copied before it changes; its
  // elements are copied as references, so only this one level is duplicated.
  JSONValue owned;
  if (kind() == Kind::array) {
    owned.setNode(Kind::array, heap, new JSONArray(*node<const JSONArray>(payload_)), 0);
  } else {
    owned.setNode(Kind::object, heap, new JSONObject(*node<const JSONObject>(payload_)), 0);
  }
  // The old value now sits in `owned`, whose destruction drops its reference, if it had one, after
  // the elements have been copied.
  swap(owned);
}

// On an arena object even a read through this overload pays for the copy, and pointers taken
// earlier still refer to the arena's members, not to the new ones.
JSONObject* JSONValue::object() {
  if (kind() != Kind::object) return nullptr;
  makeUnique();
  return node<JSONObject>(payload_);
}

JSONArray* JSONValue::array() {
  if (kind() != Kind::array) return nullptr;
  makeUnique();
  return node<JSONArray>(payload_);
}

bool operator==(const JSONValue& lhs, const JSONValue& rhs) {
  // Integer and number are distinct kinds, so an integer never equals a number, whatever their
  // values.
  if (lhs.kind() != rhs.kind()) return false;
  switch (lhs.kind()) {
    case JSONValue::Kind::null:
      return true;
    case JSONValue::Kind::boolean:
    case JSONValue::Kind::integer:
      return lhs.payload_ == rhs.payload_;
    case JSONValue::Kind::number:
      return *lhs.number() == *rhs.number();
    case JSONValue::Kind::string:
      // Compares text, not bytes: U+00E9 equals U+0065 followed by U+0301.
      return canonicallyEquivalent(lhs.text(), rhs.text());
    case JSONValue::Kind::array:
      // Copies of one arena value share a node, so equal payloads settle the matter without a
      // walk. Both sides are const, so array() here does not detach them.
      return lhs.payload_ == rhs.payload_ || *lhs.array() == *rhs.array();
    case JSONValue::Kind::object:
      return lhs.payload_ == rhs.payload_ || *lhs.object() == *rhs.object();
  }
  return false;
}

// JSONArray

// The sizes a decoded document's memory is planned around.
static_assert(sizeof(JSONValue) == 16 && sizeof(JSONArray) == 16 && sizeof(JSONObject) == 16);

JSONArray::JSONArray(std::initializer_list<JSONValue> elements) {
  reserve(elements.size());
  for (const JSONValue& element : elements) emplace_back(element);
}

JSONArray::JSONArray(std::vector<JSONValue> elements) {
  reserve(elements.size());
  for (JSONValue& element : elements) emplace_back(std::move(element));
}

JSONArray::JSONArray(const JSONArray& other) {
  reserve(other.size_);
  for (const JSONValue& element : other) emplace_back(element);
}

JSONArray& JSONArray::operator=(const JSONArray& other) {
  if (this != &other) {
    JSONArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JSONArray& JSONArray::operator=(JSONArray&& other) noexcept {
  if (this != &other) {
    clear();
    // Capacity 0 means the storage is absent or belongs to an arena; in neither case is it this
    // array's to free.
    if (capacity_) ::operator delete(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

JSONArray::~JSONArray() {
  // An array in an arena (capacity 0 with elements) owns nothing.
  if (capacity_ == 0) return;
  clear();
  ::operator delete(data_);
}

// Doubles the capacity, or goes straight to `needed` if that is more: from 4 with 5 needed to 8,
// from 0 with 1 needed to 1. A need above max_size() passes through, so that reserve() throws.
void JSONArray::grow(std::size_t needed) {
  reserve(std::max(needed, std::min<std::size_t>(std::size_t{capacity_} * 2, max_size())));
}

void JSONArray::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Checked before the byte count is multiplied out and before the capacity is narrowed to 32
  // bits.
  if (capacity > max_size()) throw std::length_error("JSONArray too long");
  auto* data = static_cast<JSONValue*>(::operator new(capacity * sizeof(JSONValue)));
  // Moving a value copies its two words and leaves null behind; nothing to destroy.
  for (std::size_t i = 0; i < size_; ++i) new (data + i) JSONValue(std::move(data_[i]));
  if (capacity_) ::operator delete(data_);
  data_ = data;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

JSONValue& JSONArray::at(std::size_t index) {
  if (index >= size_) throw std::out_of_range("JSONArray index out of range");
  return data_[index];
}

const JSONValue& JSONArray::at(std::size_t index) const {
  if (index >= size_) throw std::out_of_range("JSONArray index out of range");
  return data_[index];
}

JSONArray::iterator JSONArray::insert(const_iterator position, JSONValue value) {
  // Taken as an index first, because emplace_back may move the storage and leave `position`
  // dangling.
  std::size_t index = static_cast<std::size_t>(position - data_);
  emplace_back(std::move(value));
  // Inserting x at 1 into [a, b, c] appends it as [a, b, c, x], and the rotation makes that [a, x,
  // b, c].
  std::rotate(data_ + index, data_ + size_ - 1, data_ + size_);
  return data_ + index;
}

// `position` must name an element, not the end. Erasing 1 from [a, b, c] moves c down, and the
// emptied last slot is then destroyed.
JSONArray::iterator JSONArray::erase(const_iterator position) {
  std::size_t index = static_cast<std::size_t>(position - data_);
  std::move(data_ + index + 1, data_ + size_, data_ + index);
  pop_back();
  return data_ + index;
}

// The array must not be empty, as the size is lowered without a check.
void JSONArray::pop_back() noexcept {
  data_[--size_].~JSONValue();
}

void JSONArray::clear() noexcept {
  while (size_ > 0) pop_back();
}

bool operator==(const JSONArray& lhs, const JSONArray& rhs) {
  return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end());
}

// JSONObject

JSONObject::JSONObject(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
  std::vector<Member> given;
  given.reserve(members.size());
  for (const auto& [key, value] : members) given.emplace_back(key, value);
  adopt(given);
}

JSONObject::JSONObject(std::vector<Member> members) { adopt(members); }

// Fills an object that is still empty. For the keys b, a, b the order is [1, 0]: two members are
// moved in, and the second b stays behind in the caller's storage.
void JSONObject::adopt(std::span<Member> members) {
  std::span<const std::size_t> order = sortedMemberOrder(members);
  if (order.empty()) return;
  if (order.size() > max_size()) throw std::length_error("JSONObject too large");
  data_ = static_cast<Member*>(::operator new(order.size() * sizeof(Member)));
  capacity_ = static_cast<std::uint32_t>(order.size());
  for (std::size_t index : order) new (data_ + size_++) Member(std::move(members[index]));
}

JSONObject::JSONObject(const JSONObject& other) {
  if (other.size_ == 0) return;
  data_ = static_cast<Member*>(::operator new(other.size_ * sizeof(Member)));
  // Taken from the size, since an object in an arena has capacity 0. The source is already sorted,
  // so its members are copied in sequence.
  capacity_ = other.size_;
  for (const Member& member : other) new (data_ + size_++) Member(member);
}

JSONObject& JSONObject::operator=(const JSONObject& other) {
  if (this != &other) {
    JSONObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
  if (this != &other) {
    this->~JSONObject();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

JSONObject::~JSONObject() {
  // An object in an arena (capacity 0 with members) owns nothing.
  if (capacity_ == 0) return;
  for (std::size_t i = 0; i < size_; ++i) data_[i].~Member();
  ::operator delete(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// Gives the first index whose key is not below `key`, or size_ if there is none, so callers test
// the index before they read the member.
std::size_t JSONObject::lowerBound(std::string_view key) const noexcept {
  const Member* found = std::lower_bound(
      begin(), end(), key, [](const Member& member, std::string_view k) { return member.key() < k; });
  return static_cast<std::size_t>(found - data_);
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
  std::size_t index = lowerBound(key);
  // Keys match by bytes here, so a canonically equivalent spelling is not found, although
  // operator== treats the two as the same key.
  if (index == size_ || data_[index].key() != key) return nullptr;
  return &data_[index].value;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
  return const_cast<JSONValue*>(std::as_const(*this).find(key));
}

// `index` must come from lowerBound for a key the object lacks; any other index would break the
// sorted order.
void JSONObject::insertAt(std::size_t index, Member member) {
  if (size_ == capacity_) {
    if (size_ == max_size()) throw std::length_error("JSONObject too large");
    // Grows from 0 to 4, then by doubling, up to max_size().
    std::size_t capacity =
        std::clamp<std::size_t>(std::size_t{capacity_} * 2, 4, max_size());
    auto* data = static_cast<Member*>(::operator new(capacity * sizeof(Member)));
    for (std::size_t i = 0; i < size_; ++i) new (data + i) Member(std::move(data_[i]));
    if (capacity_) ::operator delete(data_);
    data_ = data;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }
  new (data_ + size_) Member(std::move(member));
  ++size_;
  std::rotate(data_ + index, data_ + size_ - 1, data_ + size_);
}

// Replaces the value of a key already present, whereas insert() leaves it alone and returns false.
void JSONObject::set(std::string_view key, JSONValue value) {
  std::size_t index = lowerBound(key);
  if (index < size_ && data_[index].key() == key) {
    data_[index].value = std::move(value);
  } else {
    insertAt(index, Member(key, std::move(value)));
  }
}

bool JSONObject::insert(std::string_view key, JSONValue value) {
  std::size_t index = lowerBound(key);
  if (index < size_ && data_[index].key() == key) return false;
  insertAt(index, Member(key, std::move(value)));
  return true;
}

bool JSONObject::erase(std::string_view key) {
  std::size_t index = lowerBound(key);
  if (index == size_ || data_[index].key() != key) return false;
  std::move(data_ + index + 1, data_ + size_, data_ + index);
  // After the shift the last slot holds a moved-from member, or the erased one itself if it was
  // last.
  data_[--size_].~Member();
  return true;
}

bool operator==(const JSONObject& lhs, const JSONObject& rhs) {
  if (lhs.size() != rhs.size()) return false;
  bool sameKeys = std::equal(lhs.begin(), lhs.end(), rhs.begin(),
                             [](const JSONObject::Member& a, const JSONObject::Member& b) {
                               return a.key() == b.key();
                             });
  // With keys equal byte for byte the values alone decide, and no normal forms are built.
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
    // Byte order and normal order can differ: U+0065 U+0301 sorts before "f", but its normal form
    // U+00E9 sorts after it. The sort is stable, so keys of one object that share a normal form
    // keep their byte order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return entries;
  };
  std::vector<Entry> left = normalized(lhs);
  std::vector<Entry> right = normalized(rhs);
  // Needs no end for the right side, as the sizes were found equal at the top.
  return std::equal(left.begin(), left.end(), right.begin(), [](const Entry& a, const Entry& b) {
    return a.first == b.first && *a.second == *b.second;
  });
}

}  // namespace quendaline
