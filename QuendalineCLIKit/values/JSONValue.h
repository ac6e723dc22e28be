#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendaline {

class JSONValue;
class JSONArray;
class JSONObject;
class JSONArena;
namespace reading {
class JSONReader;
}

// The reader's own failure: the text is not JSON, nests deeper than 512
// levels or holds a number too large for a double. Callers map it to their
// own CLIError.
class JSONDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The writer's own failure: a NaN or infinite number, or nesting deeper than
// the writer allows. Only the program's own values can cause it.
class JSONEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One JSON value: object, array, string, integer (64-bit), number (double),
// bool or null. A value type: a copy never shares anything that can change.
//
// The layout is 16 bytes, with strings of up to 14 bytes stored inline,
// because a decoded 8 MiB API body holds hundreds of thousands of values.
// A decoded document keeps its long strings and containers in one arena
// that its values share: copying such a value only counts a reference, and
// the first change through a mutable accessor copies the one container
// changed (copy on write). Values built by the program own their storage.
class JSONValue {
 public:
  enum class Kind : std::uint8_t { object, array, string, integer, number, boolean, null };

  JSONValue() noexcept { setImmediate(Kind::null, 0); }
  JSONValue(std::nullptr_t) noexcept : JSONValue() {}
  template <class T>
    requires std::same_as<T, bool>
  JSONValue(T value) noexcept {
    setImmediate(Kind::boolean, value ? 1 : 0);
  }
  template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
  JSONValue(T value) noexcept {
    setImmediate(Kind::integer, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  }
  template <std::floating_point T>
  JSONValue(T value) noexcept {
    double number = static_cast<double>(value);
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    setImmediate(Kind::number, bits);
  }
  JSONValue(std::string_view text);
  JSONValue(const char* text) : JSONValue(std::string_view(text)) {}
  JSONValue(const std::string& text) : JSONValue(std::string_view(text)) {}
  JSONValue(JSONArray array);
  JSONValue(std::vector<JSONValue> elements);
  JSONValue(JSONObject object);

  JSONValue(const JSONValue& other);
  JSONValue(JSONValue&& other) noexcept : tag_(other.tag_), payload_(other.payload_) {
    other.setImmediate(Kind::null, 0);
  }
  JSONValue& operator=(const JSONValue& other);
  JSONValue& operator=(JSONValue&& other) noexcept;
  ~JSONValue() {
    if (form() >= heap) release();
  }

  void swap(JSONValue& other) noexcept {
    std::swap(tag_, other.tag_);
    std::swap(payload_, other.payload_);
  }

  Kind kind() const noexcept { return static_cast<Kind>(tag_ & kindMask); }
  bool isNull() const noexcept { return kind() == Kind::null; }

  // Read accessors: the payload of their own case, nothing for any other.
  const JSONObject* object() const noexcept {
    return kind() == Kind::object ? reinterpret_cast<const JSONObject*>(payload_) : nullptr;
  }
  const JSONArray* array() const noexcept {
    return kind() == Kind::array ? reinterpret_cast<const JSONArray*>(payload_) : nullptr;
  }
  // Mutable access; a container shared with other values is copied first.
  JSONObject* object();
  JSONArray* array();
  std::optional<std::string_view> string() const noexcept {
    if (kind() != Kind::string) return std::nullopt;
    return text();
  }
  // The payload of `integer`; a `number`, even a whole one, gives nothing.
  std::optional<std::int64_t> integer() const noexcept {
    if (kind() != Kind::integer) return std::nullopt;
    return static_cast<std::int64_t>(payload_);
  }
  std::optional<double> number() const noexcept {
    if (kind() != Kind::number) return std::nullopt;
    double value;
    std::memcpy(&value, &payload_, sizeof value);
    return value;
  }
  std::optional<bool> boolean() const noexcept {
    if (kind() != Kind::boolean) return std::nullopt;
    return payload_ != 0;
  }

  // Zero bytes give null; anything else must be one JSON document.
  // Throws JSONDecodingError.
  static JSONValue decode(std::string_view bytes);
  // The same; when at least 64 bytes past the end are readable (`readable`
  // counts from bytes.data()), the reader works in place instead of copying.
  static JSONValue decode(std::string_view bytes, std::size_t readable);
  // The same for a text with 64 bytes of spare capacity, read in place: the
  // document's long strings without escapes stay in the text instead of
  // being copied, and the document keeps the text as long as it lives.
  // Without the spare capacity the text is read as a copy, as above.
  static JSONValue decode(std::shared_ptr<const std::string> text);

  // Compact JSON text without a line feed. Sorted: keys in UTF-8 byte order
  // and "/" raw, as on the output line. Unsorted: members in storage order
  // and "/" escaped. Throws JSONEncodingError.
  std::string encoded(bool sorted) const;

  // Same case and equal payloads; strings compare by canonical equivalence,
  // numbers as doubles (NaN equals nothing), so integer 1 != number 1.0.
  friend bool operator==(const JSONValue& lhs, const JSONValue& rhs);

 private:
  friend class JSONWriter;
  friend class reading::JSONReader;
  friend class JSONArray;
  friend class JSONObject;
  friend struct JSONKeyPrefix;

  // A string too long to store inline: its size and where its bytes are,
  // right behind it or in the text of the document it was read from.
  struct LongString {
    std::size_t size;
    const char* bytes;
    std::string_view text() const noexcept { return {bytes, size}; }
  };
  // A long string whose bytes are copied right behind it, in `memory` of
  // sizeof(LongString) + text.size() bytes.
  static LongString* copiedLongString(void* memory, std::string_view text) noexcept {
    auto* string = new (memory) LongString{text.size(), static_cast<const char*>(memory) +
                                                            sizeof(LongString)};
    std::memcpy(string + 1, text.data(), text.size());
    return string;
  }

  // The tag word: bits 0-2 the kind, bits 3-4 the form, bit 5 set on a
  // handle (a value outside the arena that counts as a reference to it),
  // bit 6 the plain-text flag of strings (valid UTF-8 with nothing to escape
  // on the output line), bits 8-63 the arena of the arena form, or the size
  // and first bytes of an inline string. An inline string's bytes past its
  // size are zero, so its first bytes can be read as whole words.
  enum Form : std::uint64_t { immediate = 0, inlined = 1, heap = 2, arena = 3 };
  static constexpr std::uint64_t kindMask = 0x7;
  static constexpr std::uint64_t handleBit = 0x20;
  static constexpr std::uint64_t plainTextBit = 0x40;
  static constexpr std::size_t inlineCapacity = 14;

  Form form() const noexcept { return static_cast<Form>((tag_ >> 3) & 0x3); }
  void setImmediate(Kind kind, std::uint64_t payload) noexcept {
    tag_ = static_cast<std::uint64_t>(kind);
    payload_ = payload;
  }
  void setNode(Kind kind, Form form, const void* node, std::uint64_t flags) noexcept {
    tag_ = static_cast<std::uint64_t>(kind) | static_cast<std::uint64_t>(form) << 3 | flags;
    payload_ = reinterpret_cast<std::uint64_t>(node);
  }
  JSONArena* arenaOf() const noexcept { return reinterpret_cast<JSONArena*>(tag_ >> 8); }
  std::string_view text() const noexcept {
    if (form() == inlined) {
      return {reinterpret_cast<const char*>(this) + 2, static_cast<std::size_t>((tag_ >> 8) & 0xFF)};
    }
    return reinterpret_cast<const LongString*>(payload_)->text();
  }
  bool isPlainText() const noexcept { return (tag_ & plainTextBit) != 0; }

  // A string whose bytes the caller knows to be valid UTF-8; long ones go
  // into the arena when one is given.
  JSONValue(std::string_view text, bool knownValid, JSONArena* arena);
  // A container node that lives in the arena (made by the reader).
  JSONValue(Kind kind, const void* node, JSONArena* arena) noexcept;
  // Turns a value made by the reader into one that holds a reference.
  void becomeHandle() noexcept;
  void release() noexcept;
  void makeUnique();

  std::uint64_t tag_;
  std::uint64_t payload_;
};

// An array: the elements of a JSON array in order, with the interface of a
// std::vector. An array that belongs to a decoded document lives in its
// arena and is only ever reached read-only.
class JSONArray {
 public:
  using value_type = JSONValue;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = JSONValue&;
  using const_reference = const JSONValue&;
  using iterator = JSONValue*;
  using const_iterator = const JSONValue*;

  JSONArray() noexcept = default;
  JSONArray(std::initializer_list<JSONValue> elements);
  template <std::input_iterator Iterator>
  JSONArray(Iterator first, Iterator last) {
    for (; first != last; ++first) push_back(*first);
  }
  explicit JSONArray(std::vector<JSONValue> elements);
  JSONArray(const JSONArray& other);
  JSONArray(JSONArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  JSONArray& operator=(const JSONArray& other);
  JSONArray& operator=(JSONArray&& other) noexcept;
  ~JSONArray();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  static constexpr std::size_t max_size() noexcept { return UINT32_MAX; }
  JSONValue* data() noexcept { return data_; }
  const JSONValue* data() const noexcept { return data_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  JSONValue& operator[](std::size_t index) noexcept { return data_[index]; }
  const JSONValue& operator[](std::size_t index) const noexcept { return data_[index]; }
  JSONValue& at(std::size_t index);
  const JSONValue& at(std::size_t index) const;
  JSONValue& front() noexcept { return data_[0]; }
  const JSONValue& front() const noexcept { return data_[0]; }
  JSONValue& back() noexcept { return data_[size_ - 1]; }
  const JSONValue& back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t capacity);
  void push_back(const JSONValue& value) { emplace_back(value); }
  void push_back(JSONValue&& value) { emplace_back(std::move(value)); }
  template <class... Arguments>
  JSONValue& emplace_back(Arguments&&... arguments) {
    if (size_ == capacity_) grow(size_ + 1);
    JSONValue* slot = new (data_ + size_) JSONValue(std::forward<Arguments>(arguments)...);
    ++size_;
    return *slot;
  }
  // Inserts copies of [first, last) before `position`.
  template <std::input_iterator Iterator>
  iterator insert(const_iterator position, Iterator first, Iterator last) {
    std::size_t index = static_cast<std::size_t>(position - data_);
    std::size_t oldSize = size_;
    for (; first != last; ++first) push_back(*first);
    std::rotate(data_ + index, data_ + oldSize, data_ + size_);
    return data_ + index;
  }
  iterator insert(const_iterator position, JSONValue value);
  iterator erase(const_iterator position);
  void pop_back() noexcept;
  void clear() noexcept;

  friend bool operator==(const JSONArray& lhs, const JSONArray& rhs);

 private:
  friend class reading::JSONReader;

  void grow(std::size_t needed);

  JSONValue* data_ = nullptr;
  // 32-bit counts keep the header of a container at 16 bytes: a decoded
  // body holds tens of thousands of containers.
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// An object: members kept sorted by the UTF-8 bytes of their keys, keys
// unique. Keeping them sorted makes the sorted output a plain walk and
// lookups a binary search.
class JSONObject {
 public:
  class Member {
   public:
    Member(std::string_view key, JSONValue value) : value(std::move(value)), key_(key) {}
    std::string_view key() const noexcept { return key_.text(); }

    JSONValue value;

   private:
    friend class JSONObject;
    friend class JSONWriter;
    friend class reading::JSONReader;
    friend struct JSONKeyPrefix;
    Member(JSONValue key, JSONValue value) noexcept
        : value(std::move(value)), key_(std::move(key)) {}

    JSONValue key_;  // always a string
  };

  using iterator = Member*;
  using const_iterator = const Member*;

  JSONObject() noexcept = default;
  // The first of repeated keys wins, as when reading text.
  JSONObject(std::initializer_list<std::pair<std::string_view, JSONValue>> members);
  // Takes members in any order; the first of repeated keys wins.
  explicit JSONObject(std::vector<Member> members);
  JSONObject(const JSONObject& other);
  JSONObject(JSONObject&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  JSONObject& operator=(const JSONObject& other);
  JSONObject& operator=(JSONObject&& other) noexcept;
  ~JSONObject();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  static constexpr std::size_t max_size() noexcept { return UINT32_MAX; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }

  const JSONValue* find(std::string_view key) const noexcept;
  JSONValue* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Inserts, or replaces the value of an existing key.
  void set(std::string_view key, JSONValue value);
  // Inserts only when the key is absent; tells whether it inserted.
  bool insert(std::string_view key, JSONValue value);
  bool erase(std::string_view key);

  friend bool operator==(const JSONObject& lhs, const JSONObject& rhs);

 private:
  friend class reading::JSONReader;

  std::size_t lowerBound(std::string_view key) const noexcept;
  void insertAt(std::size_t index, Member member);
  void adopt(std::span<Member> members);

  Member* data_ = nullptr;
  // 32-bit counts keep the header of a container at 16 bytes: a decoded
  // body holds tens of thousands of containers.
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace quendaline
