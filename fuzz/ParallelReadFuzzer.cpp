// Reads the bytes as they are and followed by 1 MiB of white space, which
// makes a large text and so, for an array or object of enough pieces, the
// reading on several threads (found by the one byte pass, members and
// scalars read by its own checks). Both must agree: the same failure, or
// the same value written the same way.
//
// Then the bytes stand as elements in the middle of a large array, between
// two runs of spaced-out elements, so that the byte pass splits its scan
// into two stretches right inside them: read so, they must give what "["
// bytes "]" gives. Or the large array stands as a member's value one level
// down, or inside an element two levels down (which of the three follows
// from the input's size), where it is split in turn: read so, the text must
// give what it gives read on one thread.

#include <optional>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "support/OneCPU.h"
#include "values/JSONValue.h"

namespace quendaline::fuzz {
namespace {

std::optional<JSONValue> read(const std::string& text) {
  try {
    return JSONValue::decode(text);
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
}

// Twenty elements, each with 60,000 spaces after it: more than 1 MiB, cheap
// to read.
constexpr std::size_t fillerElements = 20;
const std::string& filler() {
  static const std::string text = [] {
    std::string elements;
    for (std::size_t i = 0; i < fillerElements; ++i) elements += "0" + std::string(60000, ' ') + ",";
    return elements;
  }();
  return text;
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  const std::string text(bytesOf(data, size));
  static const std::string spaces(std::size_t{1} << 20, ' ');
  try {
    std::optional<JSONValue> alone = read(text);
    std::optional<JSONValue> large = read(text + spaces);
    require(alone.has_value() == large.has_value() || text.empty());
    if (alone && large) {
      require(*alone == *large);
      require(sortedText(*alone) == sortedText(*large));
    }

    // ("[" "]" around white space alone is an empty array, not an element.)
    if (text.find_first_not_of(" \t\n\r") != std::string::npos) {
      std::string between = "[" + filler() + text + "," + filler();
      between.back() = ']';
      const std::size_t placement = size % 3;
      if (placement == 0) {
        std::optional<JSONValue> expected = read("[" + text + "]");
        std::optional<JSONValue> inside = read(between);
        require(expected.has_value() == inside.has_value());
        if (expected && inside) {
          const JSONArray& parts = *std::as_const(*expected).array();
          const JSONArray& all = *std::as_const(*inside).array();
          require(all.size() == parts.size() + 2 * fillerElements);
          for (std::size_t i = 0; i < parts.size(); ++i) {
            require(all[fillerElements + i] == parts[i]);
          }
        }
      } else {
        between = placement == 1 ? "{\"k\":" + between + ",\"z\":0}"
                                 : "[0,{\"k\":" + between + "}]";
        // The bytes may close the array and go on in the container around
        // it: the same text read on one thread is the reference.
        std::optional<JSONValue> inside = read(between);
        std::optional<JSONValue> reference = testsupport::onOneCPU([&] { return read(between); });
        require(inside.has_value() == reference.has_value());
        if (inside) {
          require(*inside == *reference);
          require(sortedText(*inside) == sortedText(*reference));
        }
      }
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
