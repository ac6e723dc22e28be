#pragma once

#include <string_view>

#include "values/JSONValue.h"

namespace quendaline::testsupport {

// Whether the program's reader takes `text` as JSON: the verdict that tests
// and fuzz targets hold against a reference.
inline bool readerAccepts(std::string_view text) {
  try {
    JSONValue::decode(text);
    return true;
  } catch (const JSONDecodingError&) {
    return false;
  }
}

}  // namespace quendaline::testsupport
