#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "BuildSettings.h"
#include "command-line/Grammars.h"
#include "values/CLIError.h"

namespace quendaline::cliparser {
namespace {

// Two failures are told apart: this one for a URL that cannot be parsed or has the wrong host, the
// next for a good host whose path names no page.
const std::string notAPage = "wiki get URL must be a Quendaline wiki page";
const std::string noPageID = "wiki get URL must end in /wiki/PAGE_ID";
const std::string domain(buildSettings::serviceDomain);

// Changes a to z and nothing else, independent of the locale, so the bytes of a non-ASCII
// character would pass through unharmed.
std::string upperASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The domain with its dots escaped, as a host may be written.
std::string escapedDots(std::string text) {
  // The search resumes at the replaced spot. The loop ends because "%2E" contains no dot: "a.b"
  // becomes "a%2Eb" and the next search starts at the "%".
  for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at)) {
    text.replace(at, 1, "%2E");
  }
  return text;
}

// The name becomes part of the googletest test name, so it must be unique in the table and made of
// letters and digits.
struct ReferenceCase {
  std::string name;
  std::string text;
  std::variant<std::string, CLIError> expected;  // the page id, or the failure
};

// The expected errors differ in their detail alone; the other fields are the same for each refused
// reference.
CLIError failure(const std::string& detail) {
  return CLIError("invalid_argument", detail, 2, std::nullopt, std::nullopt);
}

// Googletest finds this through the namespace of the row type and uses it to print a parameter. It
// keeps the output to a name, which matters for the row with an id of 100000 characters.
void PrintTo(const ReferenceCase& row, std::ostream* out) { *out << row.name; }

class WikiPageReference : public testing::TestWithParam<ReferenceCase> {};

// Both ways out are checked against the kind of result the row holds, so an id where an error was
// due fails the test, and so does the reverse. An exception of another type is not caught here and
// is reported by googletest.
TEST_P(WikiPageReference, GivesThePageID) {
  const ReferenceCase& row = GetParam();
  try {
    std::string id = wikiPageReference(row.text);
    if (const auto* expected = std::get_if<std::string>(&row.expected)) {
      EXPECT_EQ(id, *expected);
    } else {
      ADD_FAILURE() << "gave \"" << id << "\", expected \""
                    << std::get<CLIError>(row.expected).detail << "\"";
    }
  } catch (const CLIError& error) {
    if (const auto* expected = std::get_if<CLIError>(&row.expected)) {
      // The detail is compared first for a readable message; the comparison of whole errors then
      // covers the code, the exit code and the rest.
      EXPECT_EQ(error.detail, expected->detail);
      EXPECT_TRUE(error == *expected) << error.code << " " << error.exitCode;
    } else {
      ADD_FAILURE() << "failed with \"" << error.detail << "\"";
    }
  }
}

// The host may be in any case and must be the domain or end in a dot and the domain, so "not"
// joined to it is refused. User, port, query and fragment do not count as host. The path is split
// before its escapes are decoded: "/wiki/a%2Fb/c" gives "a/b", and "/wiki%2F12ab" has no "wiki"
// piece, whereas "/w%69ki" does. Empty pieces are dropped and the first "wiki" counts, so
// "/wiki/wiki/x" gives "wiki". The "%C4%B0" rows use a letter whose lower case takes more bytes,
// which would upset a comparison by the original length.
INSTANTIATE_TEST_SUITE_P(
    Texts, WikiPageReference,
    testing::Values(
        // Not a URL: used unchanged
        ReferenceCase{"PlainID", "12ab", "12ab"},
        ReferenceCase{"EmptyText", "", ""},
        ReferenceCase{"SchemeInCapitals", "HTTPS://" + domain + "/wiki/12ab",
                      "HTTPS://" + domain + "/wiki/12ab"},
        ReferenceCase{"SchemeCapitalised", "Http://" + domain + "/wiki/12ab",
                      "Http://" + domain + "/wiki/12ab"},
        ReferenceCase{"OtherScheme", "ftp://" + domain + "/wiki/12ab",
                      "ftp://" + domain + "/wiki/12ab"},
        ReferenceCase{"SchemeWithoutSlashes", "https:" + domain + "/wiki/12ab",
                      "https:" + domain + "/wiki/12ab"},
        ReferenceCase{"PathLikeID", "/wiki/12ab", "/wiki/12ab"},
        ReferenceCase{"NotUTF8", "\xFF\xFE", "\xFF\xFE"},
        // Page URLs on the service domain
        ReferenceCase{"PagePath", "https://" + domain + "/wiki/12ab", "12ab"},
        ReferenceCase{"PlainHTTP", "http://" + domain + "/wiki/12ab", "12ab"},
        ReferenceCase{"TrailingSlash", "https://" + domain + "/wiki/12ab/", "12ab"},
        ReferenceCase{"PiecesAfterThePageIgnored", "https://" + domain + "/wiki/12ab/edit",
                      "12ab"},
        ReferenceCase{"PiecesBeforeWiki", "https://" + domain + "/docs/wiki/12ab", "12ab"},
        ReferenceCase{"EmptyPiecesDropped", "https://" + domain + "//wiki//12ab", "12ab"},
        ReferenceCase{"FirstWikiPieceCounts", "https://" + domain + "/wiki/wiki/x", "wiki"},
        ReferenceCase{"HostInCapitals", "https://" + upperASCII(domain) + "/wiki/12ab", "12ab"},
        ReferenceCase{"SubDomainInMixedCase", "https://Docs." + upperASCII(domain.substr(0, 1)) + domain.substr(1) + "/wiki/12ab", "12ab"},
        ReferenceCase{"DeepSubDomain", "https://a.b." + domain + "/wiki/12ab", "12ab"},
        ReferenceCase{"PortUserQueryAndFragmentIgnored",
                      "https://me:pw@" + domain + ":8443/wiki/12ab?tab=1#top", "12ab"},
        ReferenceCase{"EmptyPort", "https://" + domain + ":/wiki/12ab", "12ab"},
        ReferenceCase{"EscapedHostIsDecoded", "https://" + escapedDots(domain) + "/wiki/12ab", "12ab"},
        ReferenceCase{"EscapedSlashStaysInThePiece", "https://" + domain + "/wiki/a%2Fb/c",
                      "a/b"},
        ReferenceCase{"EscapedSlashDoesNotMakeAWikiPiece",
                      "https://" + domain + "/wiki%2F12ab", failure(noPageID)},
        ReferenceCase{"EscapesDecoded", "https://" + domain + "/wiki/caf%C3%A9%20x", "caf\xC3\xA9 x"},
        ReferenceCase{"EscapedWikiPiece", "https://" + domain + "/w%69ki/12ab", "12ab"},
        ReferenceCase{"EscapedBytesNotUTF8", "https://" + domain + "/wiki/%FF", "\xFF"},
        ReferenceCase{"LongPageID", "https://" + domain + "/wiki/" + std::string(100000, 'a'),
                      std::string(100000, 'a')},
        // Paths without a page
        ReferenceCase{"WikiInCapitals", "https://" + domain + "/Wiki/12ab", failure(noPageID)},
        ReferenceCase{"WikiAlone", "https://" + domain + "/wiki", failure(noPageID)},
        ReferenceCase{"WikiWithSlash", "https://" + domain + "/wiki/", failure(noPageID)},
        ReferenceCase{"WikiWithEmptyPieces", "https://" + domain + "/wiki///", failure(noPageID)},
        ReferenceCase{"NoPath", "https://" + domain, failure(noPageID)},
        ReferenceCase{"OtherPath", "https://" + domain + "/pages/12ab", failure(noPageID)},
        ReferenceCase{"WikiOnlyInTheQuery", "https://" + domain + "/?p=/wiki/12ab",
                      failure(noPageID)},
        // Not on the service domain
        ReferenceCase{"OtherDomain", "https://example.com/wiki/12ab", failure(notAPage)},
        ReferenceCase{"DomainLettersWithoutDot", "https://not" + domain + "/wiki/12ab",
                      failure(notAPage)},
        ReferenceCase{"DomainAsSubDomainOfAnother", "https://" + domain + ".example.com/wiki/x",
                      failure(notAPage)},
        ReferenceCase{"DomainAsUserName", "https://" + domain + "@example.com/wiki/x",
                      failure(notAPage)},
        ReferenceCase{"DomainInTheFragment", "https://example.com#@" + domain + "/wiki/x",
                      failure(notAPage)},
        ReferenceCase{"NoHost", "https:///wiki/12ab", failure(notAPage)},
        ReferenceCase{"SchemeOnly", "https://", failure(notAPage)},
        ReferenceCase{"IPAddress", "https://[::1]/wiki/12ab", failure(notAPage)},
        ReferenceCase{"Unparsable", "https://" + domain + "/wiki/a b", failure(notAPage)},
        ReferenceCase{"UnparsablePort", "https://" + domain + ":x/wiki/a", failure(notAPage)},
        ReferenceCase{"RawNonASCIIHost", "https://\xC4\xB0" + domain + "/wiki/a",
                      failure(notAPage)},
        ReferenceCase{"EscapedHostWithLongerLowerCase",
                      "https://%C4%B0" + upperASCII(domain) + "/wiki/a", failure(notAPage)},
        ReferenceCase{"EscapedNonASCIISubDomain", "https://%C4%B0." + upperASCII(domain) + "/wiki/a",
                      "a"},
        ReferenceCase{"InvalidUTF8InURL", "https://" + domain + "/wiki/\xFF", failure(notAPage)}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quendaline::cliparser
