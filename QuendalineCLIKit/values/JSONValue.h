#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendaline {

class JSONValue;
class JSONObject;
using JSONArray = std::vector<JSONValue>;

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
// bool or null. A value type: copies are deep, moves are cheap.
//
// The layout is 16 bytes with strings of up to 14 bytes stored inline,
// because a decoded 8 MiB API body holds hundreds of thousands of values.
class JSONValue {
 public:
  enum class Kind : std::uint8_t { object, array, string, integer, number, boolean, null };

  JSONValue() noexcept { setKind(Kind::null); }
  JSONValue(std::nullptr_t) noexcept : JSONValue() {}
  template <class T>
    requires std::same_as<T, bool>
  JSONValue(T value) noexcept {
    setKind(Kind::boolean);
    words_.payload.boolean = value;
  }
  template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
  JSONValue(T value) noexcept {
    setKind(Kind::integer);
    words_.payload.integer = static_cast<std::int64_t>(value);
  }
  template <std::floating_point T>
  JSONValue(T value) noexcept {
    setKind(Kind::number);
    words_.payload.number = static_cast<double>(value);
  }
  JSONValue(std::string_view text);
  JSONValue(const char* text) : JSONValue(std::string_view(text)) {}
  JSONValue(const std::string& text) : JSONValue(std::string_view(text)) {}
  JSONValue(JSONArray array);
  JSONValue(JSONObject object);

  JSONValue(const JSONValue& other);
  JSONValue(JSONValue&& other) noexcept : words_(other.words_) { other.setKind(Kind::null); }
  JSONValue& operator=(const JSONValue& other);
  JSONValue& operator=(JSONValue&& other) noexcept;
  ~JSONValue() { release(); }

  void swap(JSONValue& other) noexcept { std::swap(words_, other.words_); }

  Kind kind() const noexcept { return words_.kind; }
  bool isNull() const noexcept { return kind() == Kind::null; }

  // Read accessors: the payload of their own case, nothing for any other.
  const JSONObject* object() const noexcept {
    return kind() == Kind::object ? words_.payload.object : nullptr;
  }
  JSONObject* object() noexcept { return kind() == Kind::object ? words_.payload.object : nullptr; }
  const JSONArray* array() const noexcept {
    return kind() == Kind::array ? words_.payload.array : nullptr;
  }
  JSONArray* array() noexcept { return kind() == Kind::array ? words_.payload.array : nullptr; }
  std::optional<std::string_view> string() const noexcept {
    if (kind() != Kind::string) return std::nullopt;
    if (isInlineString()) {
      return std::string_view(reinterpret_cast<const char*>(&words_) + 2,
                              words_.inlineSize & inlineSizeMask);
    }
    return words_.payload.longString->text();
  }
  // The payload of `integer`; a `number`, even a whole one, gives nothing.
  std::optional<std::int64_t> integer() const noexcept {
    if (kind() != Kind::integer) return std::nullopt;
    return words_.payload.integer;
  }
  std::optional<double> number() const noexcept {
    if (kind() != Kind::number) return std::nullopt;
    return words_.payload.number;
  }
  std::optional<bool> boolean() const noexcept {
    if (kind() != Kind::boolean) return std::nullopt;
    return words_.payload.boolean;
  }

  // Zero bytes give null; anything else must be one JSON document.
  // Throws JSONDecodingError.
  static JSONValue decode(std::string_view bytes);
  // The same; when at least 64 bytes past the end are readable (`readable`
  // counts from bytes.data()), the reader works in place instead of copying.
  static JSONValue decode(std::string_view bytes, std::size_t readable);

  // Compact JSON text without a line feed. Sorted: keys in UTF-8 byte order
  // and "/" raw, as on the output line. Unsorted: members in storage order
  // and "/" escaped. Throws JSONEncodingError.
  std::string encoded(bool sorted) const;

  // Same case and equal payloads; strings compare by canonical equivalence,
  // numbers as doubles (NaN equals nothing), so integer 1 != number 1.0.
  friend bool operator==(const JSONValue& lhs, const JSONValue& rhs);

 private:
  // A string too long to store inline: its size, then its bytes.
  struct LongString {
    std::size_t size;
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::string_view text() const noexcept { return {data(), size}; }
    static LongString* make(std::string_view text);
    static void destroy(LongString* string) noexcept;
  };

  static constexpr std::size_t inlineCapacity = 14;

  // An inline string keeps its length in `inlineSize`; a long one has
  // notInline there. Either way the plainText flag records that the text is
  // valid UTF-8 and needs no escape on the output line, so the writer copies
  // it as it is (for a long string the flag is in inlineChars[0]).
  static constexpr std::uint8_t notInline = 0xFF;
  static constexpr std::uint8_t plainText = 0x80;
  static constexpr std::uint8_t inlineSizeMask = 0x1F;

  struct Words {
    Kind kind;
    std::uint8_t inlineSize;
    char inlineChars[6];  // first bytes of an inline string
    union Payload {
      bool boolean;
      std::int64_t integer;
      double number;
      LongString* longString;
      JSONArray* array;
      JSONObject* object;
      char inlineChars[8];  // remaining bytes of an inline string
    } payload;
  };
  static_assert(sizeof(Words) == 16);

  void setKind(Kind kind) noexcept {
    words_.kind = kind;
    words_.inlineSize = notInline;
    words_.payload.integer = 0;
  }
  bool isInlineString() const noexcept { return words_.inlineSize != notInline; }
  // Whether this string is valid UTF-8 with nothing to escape on the line.
  bool isPlainText() const noexcept {
    return (isInlineString() ? words_.inlineSize : static_cast<std::uint8_t>(words_.inlineChars[0])) &
           plainText;
  }
  // A string whose bytes the caller knows to be valid UTF-8.
  struct ValidUTF8 {};
  JSONValue(std::string_view text, ValidUTF8);
  void setString(std::string_view text, bool knownValid);

  friend class JSONWriter;
  friend class JSONReader;
  void release() noexcept;

  Words words_;
};

// An object: members kept sorted by the UTF-8 bytes of their keys, keys
// unique. Keeping them sorted makes the sorted output a plain walk and
// lookups a binary search.
class JSONObject {
 public:
  class Member {
   public:
    Member(std::string_view key, JSONValue value) : value(std::move(value)), key_(key) {}
    std::string_view key() const noexcept { return *key_.string(); }

    JSONValue value;

   private:
    friend class JSONWriter;
    friend class JSONReader;
    Member(JSONValue key, JSONValue value) : value(std::move(value)), key_(std::move(key)) {}

    JSONValue key_;  // always a string
  };

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  JSONObject() = default;
  // The first of repeated keys wins, as when reading text.
  JSONObject(std::initializer_list<std::pair<std::string_view, JSONValue>> members);
  // Takes members in any order; the first of repeated keys wins.
  explicit JSONObject(std::vector<Member> members);
  // Moves the members out of the span (which keeps moved-from members) into
  // a new object; the first of repeated keys wins.
  static JSONObject takingMembers(std::span<Member> members);

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }
  iterator begin() noexcept { return members_.begin(); }
  iterator end() noexcept { return members_.end(); }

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
  std::vector<Member>::const_iterator lowerBound(std::string_view key) const noexcept;

  std::vector<Member> members_;
};

}  // namespace quendaline
