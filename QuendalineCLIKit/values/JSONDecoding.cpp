// Reading JSON text into JSONValue: simdjson's On-Demand reader finds and
// validates the tokens (UTF-8 included); this walk classifies them.

#include <simdjson.h>

#include <iterator>

#include "values/JSONNumber.h"
#include "values/JSONValue.h"

namespace quendaline {
namespace {

namespace ondemand = simdjson::ondemand;

// A top-level container is level 1, so 512 nested arrays pass and the 513th fails. The limit
// bounds the recursion of value, array and object; both failure messages spell the figure out and
// must change with it.
constexpr int maxDepth = 512;

[[noreturn]] void fail(const char* reason) { throw JSONDecodingError(reason); }

// Every error simdjson reports turns into the same message, so its own error code does not reach
// the caller.
template <class T>
T take(simdjson::simdjson_result<T> result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) fail("The text is not valid JSON");
  return value;
}

// A raw token runs up to the next token: the number in "[12 , 3]" arrives as "12 " and must lose
// its blank before it is classified.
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

// The walk over simdjson's tokens; a friend of JSONValue so that strings the
// reader has validated are not checked again.
class JSONReader {
 public:
  // The document's top-level value. Scalars at the top level must be the
  // whole text but for white space; containers must be followed by nothing.
  JSONValue document(ondemand::document& doc, const char* inputEnd) {
    ondemand::json_type type = take(doc.type());
    if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
      JSONValue result = type == ondemand::json_type::array ? array(take(doc.get_array()), 1)
                                                            : object(take(doc.get_object()), 1);
      // Past the last token there is no current location.
      const char* rest = nullptr;
      if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
        fail("The text continues after the JSON value");
      }
      return result;
    }
    // Looking at the raw token consumes nothing, so the typed reads below still find the scalar.
    std::string_view token = take(doc.raw_json_token());
    // "1 2" gives a token that ends before the 2, short of inputEnd, and fails; "1 " passes, as
    // the token takes in the trailing blank.
    if (token.data() + token.size() != inputEnd) fail("The text continues after the JSON value");
    switch (type) {
      case ondemand::json_type::number:
        return numberFromToken(token);
      case ondemand::json_type::string:
        return JSONValue(take(doc.get_string()), JSONValue::ValidUTF8{});
      case ondemand::json_type::boolean:
        return JSONValue(take(doc.get_bool()));
      case ondemand::json_type::null:
        // The type is judged by the first character alone, so a word that merely starts with n
        // gets this far and is refused here.
        if (!take(doc.is_null())) fail("The text is not valid JSON");
        return JSONValue();
      default:
        fail("The text is not valid JSON");
    }
  }

 private:
  JSONValue value(ondemand::value value, int depth) {
    switch (take(value.type())) {
      case ondemand::json_type::array:
        return array(take(value.get_array()), depth);
      case ondemand::json_type::object:
        return object(take(value.get_object()), depth);
      case ondemand::json_type::number:
        return numberFromToken(value.raw_json_token());
      case ondemand::json_type::string:
        return JSONValue(take(value.get_string()), JSONValue::ValidUTF8{});
      case ondemand::json_type::boolean:
        return JSONValue(take(value.get_bool()));
      case ondemand::json_type::null:
        if (!take(value.is_null())) fail("The text is not valid JSON");
        return JSONValue();
    }
    fail("The text is not valid JSON");
  }

  // Elements gather on a shared stack and move into an array of exactly
  // their count, so no array carries spare capacity.
  JSONValue array(ondemand::array array, int depth) {
    if (depth > maxDepth) fail("The text nests deeper than 512 levels");
    // In [1,[2,3]] the outer mark is 0; with 1 pushed, the inner mark is 1. The inner array takes
    // slots 1 and 2, the stack shrinks back to one element, and the finished array is pushed as
    // the second. The mark is an index because nested pushes may reallocate the stack.
    std::size_t mark = elements_.size();
    for (auto element : array) elements_.push_back(value(take(std::move(element)), depth + 1));
    JSONArray result(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(mark)),
                     std::make_move_iterator(elements_.end()));
    elements_.resize(mark);
    return JSONValue(std::move(result));
  }

  JSONValue object(ondemand::object object, int depth) {
    if (depth > maxDepth) fail("The text nests deeper than 512 levels");
    std::size_t mark = members_.size();
    for (auto field : object) {
      ondemand::field member = take(std::move(field));
      // The reader only moves forward, so the key is taken, and copied into a value of its own,
      // before the member's value is read.
      std::string_view key = take(member.unescaped_key());
      JSONValue keyText(key, JSONValue::ValidUTF8{});
      members_.push_back(JSONObject::Member(std::move(keyText), value(member.value(), depth + 1)));
    }
    JSONObject result = JSONObject::takingMembers(std::span(members_).subspan(mark));
    // Cut only after takingMembers has used the span into this vector. Unlike resize, erase asks
    // no default constructor of Member.
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
    return JSONValue(std::move(result));
  }

  std::vector<JSONValue> elements_;
  std::vector<JSONObject::Member> members_;
};

namespace {

// The document reads through the parser and the input, so both must live until the walk is done.
JSONValue read(simdjson::padded_string_view input) {
  ondemand::parser parser;
  ondemand::document doc;
  if (parser.iterate(input).get(doc) != simdjson::SUCCESS) fail("The text is not valid JSON");
  JSONReader reader;
  return reader.document(doc, input.data() + input.length());
}

}  // namespace

JSONValue JSONValue::decode(std::string_view bytes) { return decode(bytes, bytes.size()); }

JSONValue JSONValue::decode(std::string_view bytes, std::size_t readable) {
  // Empty text decodes to null instead of failing; text of white space alone is not empty and goes
  // on to the reader.
  if (bytes.empty()) return JSONValue();
  // `readable` counts from the start of the text, the text included. simdjson may read past the
  // end, so without enough readable bytes there the text is first copied into a padded buffer.
  if (readable >= bytes.size() + simdjson::SIMDJSON_PADDING) {
    return read(simdjson::padded_string_view(bytes, readable));
  }
  simdjson::padded_string padded(bytes);
  return read(padded);
}

}  // namespace quendaline
