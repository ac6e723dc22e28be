// wikiPageReference over any text: plain text comes back unchanged, a URL
// gives a non-empty page id or one of its two refusals.

#include <string>

#include "FuzzSupport.h"
#include "command-line/Grammars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  std::string text(bytesOf(data, size));
  bool isURL = text.starts_with("http://") || text.starts_with("https://");
  try {
    std::string page = cliparser::wikiPageReference(text);
    if (isURL) {
      require(!page.empty());
    } else {
      require(page == text);
    }
  } catch (const CLIError& error) {
    requireArgumentFailure(error);
    require(isURL);
    require(error.detail == "wiki get URL must be a Quendaline wiki page" ||
            error.detail == "wiki get URL must end in /wiki/PAGE_ID");
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
