// Reads the bytes twice: as they are, and followed by 1 MiB of white space,
// which makes a large text and so, for an array or object of enough pieces,
// the reading on several threads (found by the one byte pass, members and
// scalars read by its own checks). Both must agree: the same failure, or
// the same value written the same way.

#include <optional>
#include <string>

#include "FuzzSupport.h"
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

std::optional<std::string> written(const JSONValue& value) {
  try {
    return value.encoded(true);
  } catch (const JSONEncodingError&) {
    return std::nullopt;
  }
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
      require(written(*alone) == written(*large));
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
