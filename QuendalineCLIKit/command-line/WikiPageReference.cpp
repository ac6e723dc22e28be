// The page id of `wiki get`: a plain id, or one taken from a page URL on
// the service domain.

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

#include <string>
#include <vector>

#include "BuildSettings.h"
#include "command-line/Grammars.h"
#include "command-line/ParserRoutines.h"
#include "values/json/UnicodeText.h"

namespace quendaline::cliparser {
namespace {

constexpr std::string_view notAWikiPage = "wiki get URL must be a Quendaline wiki page";

// The service domain itself or any sub-domain of it; a host that merely
// ends in the domain's letters is neither.
bool isServiceHost(std::string_view host) {
  std::string name = lowercased(host);
  std::string_view domain = buildSettings::serviceDomain;
  if (name == domain) return true;
  return name.size() > domain.size() && name.ends_with(domain) &&
         name[name.size() - domain.size() - 1] == '.';
}

// The path split at "/" while still encoded, so an escaped "/" stays
// inside its piece; empty pieces are dropped, the others decoded.
std::vector<std::string> pathPieces(std::string_view encodedPath) {
  std::vector<std::string> pieces;
  while (!encodedPath.empty()) {
    std::size_t slash = encodedPath.find('/');
    std::string_view piece = encodedPath.substr(0, slash);
    encodedPath.remove_prefix(slash == std::string_view::npos ? encodedPath.size() : slash + 1);
    if (piece.empty()) continue;
    auto encoded = boost::urls::make_pct_string_view(piece);
    if (!encoded) fail(std::string(notAWikiPage));  // a parsed path is always well escaped
    pieces.push_back(encoded->decode());
  }
  return pieces;
}

}  // namespace

std::string wikiPageReference(std::string_view text) {
  // Only the lower-case scheme names make a URL; anything else is an id.
  if (!text.starts_with("https://") && !text.starts_with("http://")) return std::string(text);

  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) fail(std::string(notAWikiPage));
  const boost::urls::url_view& url = *parsed;
  // After an authority the path is empty or begins with "/". The parser
  // lets a bad port run into the path ("host:x/wiki/1"); that is no URL.
  std::string_view path = url.encoded_path();
  if (!path.empty() && !path.starts_with('/')) fail(std::string(notAWikiPage));
  std::string host = url.host();
  if (!url.has_authority() || host.empty() || !isServiceHost(host)) {
    fail(std::string(notAWikiPage));
  }

  std::vector<std::string> pieces = pathPieces(path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != "wiki") continue;
    if (i + 1 < pieces.size()) return std::move(pieces[i + 1]);
    break;
  }
  fail("wiki get URL must end in /wiki/PAGE_ID");
}

}  // namespace quendaline::cliparser
