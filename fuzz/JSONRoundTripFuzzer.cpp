// Reads the bytes as JSON; whatever reads must print as the body of an
// output line and read back from it as the same value, but for the one
// change writing is allowed to make: a number holding a whole value in the
// 64-bit range comes back as an integer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "values/JSONValue.h"

namespace quendaline::fuzz {
namespace {

constexpr int maxDepth = 511;      // of a value written by itself
constexpr int maxBodyDepth = 510;  // the envelope is level 511
constexpr double twoTo63 = 9223372036854775808.0;

// Containers around the deepest scalar: 0 for a scalar.
int depth(const JSONValue& value) {
  int deepest = 0;
  if (const JSONArray* array = value.array()) {
    for (const JSONValue& element : *array) deepest = std::max(deepest, depth(element));
    return deepest + 1;
  }
  if (const JSONObject* object = value.object()) {
    for (const JSONObject::Member& member : *object) {
      deepest = std::max(deepest, depth(member.value));
    }
    return deepest + 1;
  }
  return 0;
}

enum class Numbers { unchanged, wholeBecomeIntegers };

// Whether `after` is `before`: same kinds, same string bytes, same members
// in the same order, the same doubles to the bit. With wholeBecomeIntegers,
// a number with a whole value in the 64-bit range must instead be an
// integer that converts to the same double. -2^63 is the one whole value
// that stays a number: its shortest text, -9.223372036854776e+18, is exactly
// -9223372036854776000, below the 64-bit range, and the reader decides by
// the exact value of the text.
bool same(const JSONValue& before, const JSONValue& after, Numbers numbers) {
  switch (before.kind()) {
    case JSONValue::Kind::object: {
      const JSONObject* lhs = before.object();
      const JSONObject* rhs = after.object();
      if (!rhs || lhs->size() != rhs->size()) return false;
      return std::equal(lhs->begin(), lhs->end(), rhs->begin(),
                        [numbers](const JSONObject::Member& l, const JSONObject::Member& r) {
                          return l.key() == r.key() && same(l.value, r.value, numbers);
                        });
    }
    case JSONValue::Kind::array: {
      const JSONArray* lhs = before.array();
      const JSONArray* rhs = after.array();
      if (!rhs || lhs->size() != rhs->size()) return false;
      return std::equal(lhs->begin(), lhs->end(), rhs->begin(),
                        [numbers](const JSONValue& l, const JSONValue& r) {
                          return same(l, r, numbers);
                        });
    }
    case JSONValue::Kind::string:
      return after.string() == before.string();
    case JSONValue::Kind::integer:
      return after.integer() == before.integer();
    case JSONValue::Kind::number: {
      const double n = *before.number();
      const bool wholeInRange = n == std::trunc(n) && n > -twoTo63 && n < twoTo63;
      if (numbers == Numbers::wholeBecomeIntegers && wholeInRange) {
        return after.integer() && static_cast<double>(*after.integer()) == n;
      }
      const std::optional<double> m = after.number();
      return m && std::memcmp(&*m, &n, sizeof n) == 0;
    }
    case JSONValue::Kind::boolean:
      return after.boolean() == before.boolean();
    case JSONValue::Kind::null:
      return after.isNull();
  }
  return false;
}

std::optional<JSONValue> decoded(std::string_view bytes) {
  try {
    return JSONValue::decode(bytes);
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
}

// The same bytes read in place, with readable padding that holds anything
// but white space: the reader must stop at the end it was given.
std::optional<JSONValue> decodedInPlace(std::string_view bytes) {
  constexpr std::size_t padding = 64;
  auto buffer = std::make_unique<char[]>(bytes.size() + padding);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  static constexpr char junk[] = "1e5\"]}x\\u00";
  for (std::size_t i = 0; i < padding; ++i) buffer[bytes.size() + i] = junk[i % (sizeof junk - 1)];
  try {
    return JSONValue::decode(std::string_view(buffer.get(), bytes.size()), bytes.size() + padding);
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
}


std::optional<std::string> line(const JSONValue& body) {
  try {
    return OutputEnvelope{true, 200, std::nullopt, body}.encodedLine();
  } catch (const JSONEncodingError&) {
    return std::nullopt;
  }
}

// The body of a line the writer made, after checking the envelope's other
// three members.
JSONValue bodyOf(std::string_view text) {
  const std::optional<JSONValue> envelope = decoded(text);
  require(envelope.has_value());
  const JSONObject* members = envelope->object();
  require(members && members->size() == 4);
  const JSONValue* ok = members->find("ok");
  const JSONValue* requestID = members->find("request_id");
  const JSONValue* status = members->find("status");
  const JSONValue* body = members->find("body");
  require(ok && ok->boolean() == true);
  require(requestID && requestID->isNull());
  require(status && status->integer() == 200);
  require(body != nullptr);
  return *body;
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  const std::string_view bytes = bytesOf(data, size);

  std::optional<JSONValue> value;
  try {
    value = decoded(bytes);
  } catch (...) {
    __builtin_trap();  // only JSONDecodingError may leave the reader
  }
  const std::optional<JSONValue> inPlace = decodedInPlace(bytes);
  require(value.has_value() == inPlace.has_value());
  if (!value) return 0;
  require(same(*value, *inPlace, Numbers::unchanged));
  const JSONValue copy = *value;  // shares the document's arena
  require(copy == *value && same(copy, *value, Numbers::unchanged));

  // Too deep is the writer's only refusal: a value read never holds a NaN
  // or an infinity.
  const int levels = depth(*value);
  const std::optional<std::string> body = sortedText(*value);
  require(body.has_value() == (levels <= maxDepth));
  const std::optional<std::string> first = line(*value);
  require(first.has_value() == (levels <= maxBodyDepth));
  if (!first) return 0;
  requireOutputLine(*first);

  // The line is the envelope around exactly the body's own sorted text.
  require(*first == "{\"body\":" + *body + ",\"ok\":true,\"request_id\":null,\"status\":200}\n");

  const JSONValue again = bodyOf(*first);
  require(same(*value, again, Numbers::wholeBecomeIntegers));

  // The unsorted form reads back the same way.
  const std::optional<JSONValue> unsorted = decoded(value->encoded(false));
  require(unsorted && same(*value, *unsorted, Numbers::wholeBecomeIntegers));

  // After one round nothing changes any more.
  const std::optional<std::string> second = line(again);
  require(second.has_value());
  require(same(again, bodyOf(*second), Numbers::unchanged));
  return 0;
}
