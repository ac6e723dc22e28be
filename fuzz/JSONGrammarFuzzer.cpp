// Holds the reader's verdict to a grammar of its own: RFC 8259 by recursive
// descent, with the reader's limits (tests/support/StrictJSONGrammar.h). The
// bytes must read exactly when the grammar takes them.
//
// An input whose size is a multiple of 32 also stands inside a large array,
// between two runs of spaced-out elements: at the top, as a member's value
// one level down, or inside an element two levels down (which of the three
// follows from the size). There the reading splits the containers and reads
// their pieces on several threads; the text must read exactly when the
// grammar takes that whole text (the bytes may close the array and go on in
// the container around it).

#include <string>

#include "FuzzSupport.h"
#include "support/ReaderVerdict.h"
#include "support/StrictJSONGrammar.h"
#include "values/JSONValue.h"

namespace quendaline::fuzz {
namespace {

// Twenty elements, each with 60,000 spaces after it: more than 1 MiB, cheap
// to read.
const std::string& filler() {
  static const std::string text = [] {
    std::string elements;
    for (int i = 0; i < 20; ++i) elements += "0" + std::string(60000, ' ') + ",";
    return elements;
  }();
  return text;
}

void requireTheGrammarsVerdict(const std::string& text) {
  require(testsupport::readerAccepts(text) == testsupport::StrictJSONGrammar::accepts(text));
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline::fuzz;
  // Zero bytes are no text: they read as null without being parsed.
  if (size == 0) return 0;
  const std::string text(bytesOf(data, size));
  try {
    requireTheGrammarsVerdict(text);
    if (size % 32 == 0) {
      std::string array = "[" + filler() + text + "," + filler();
      array.back() = ']';
      switch (size / 32 % 3) {
        case 0: requireTheGrammarsVerdict(array); break;
        case 1: requireTheGrammarsVerdict("{\"k\":" + array + ",\"z\":0}"); break;
        default: requireTheGrammarsVerdict("[0,{\"k\":" + array + "}]"); break;
      }
    }
  } catch (...) {
    __builtin_trap();  // only JSONDecodingError may leave the reader
  }
  return 0;
}
