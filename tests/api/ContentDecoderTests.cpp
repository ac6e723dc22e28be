#include "api/ContentDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/LoopbackTLSServer.h"

namespace quendaline {
namespace {

using testsupport::deflated;
using testsupport::gzipped;

// How a body is cut into the pieces that arrive.
enum class Cutting { whole, byteByByte, unevenPieces };

const char* const cuttingNames[] = {"Whole", "ByteByByte", "UnevenPieces"};

void PrintTo(Cutting cutting, std::ostream* out) {
  *out << cuttingNames[static_cast<int>(cutting)];
}

std::vector<std::string_view> cut(std::string_view body, Cutting cutting) {
  std::vector<std::string_view> pieces;
  std::size_t size = 1;
  for (std::size_t at = 0; at < body.size(); at += size) {
    if (cutting == Cutting::whole) size = body.size();
    if (cutting == Cutting::unevenPieces) size = 1 + (at * 7 + 3) % 997;
    pieces.push_back(body.substr(at, size));
  }
  return pieces;
}

struct Decoded {
  bool ok = false;
  std::string bytes;
  std::size_t largestPiece = 0;
};

Decoded decode(std::string_view encodings, std::string_view body, Cutting cutting) {
  Decoded decoded;
  ContentDecoder decoder(encodings, [&](std::string_view piece) {
    decoded.bytes += piece;
    decoded.largestPiece = std::max(decoded.largestPiece, piece.size());
    return true;
  });
  decoded.ok = true;
  for (std::string_view piece : cut(body, cutting)) {
    if (!decoder.write(piece)) {
      decoded.ok = false;
      return decoded;
    }
  }
  decoded.ok = decoder.finish();
  return decoded;
}

const std::string json = R"({"items":[)" + std::string(20000, '7') + "]}";
const std::string half = json.substr(0, json.size() / 2);
const std::string rest = json.substr(json.size() / 2);
const std::string gzip = gzipped(json);
const std::string zlib = deflated(json);
const std::string bare = zlib.substr(2, zlib.size() - 6);

struct Case {
  const char* name;
  std::string encodings;
  std::string body;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

const Case decodable[] = {
    {"gzip", "gzip", gzip},
    {"deflateWithItsWrapper", "deflate", zlib},
    {"bareDeflate", "deflate", bare},
    {"twoMembers", "gzip", gzipped(half) + gzipped(rest)},
    {"identityAndUpperCase", "identity, X-GZIP", gzip},
    {"blanksAndEmptyEntries", " gzip ,, identity", gzip},
    {"identityAfterTheCoding", "deflate, identity, ", zlib},
    {"zerosAfterTheMember", "gzip", gzip + std::string(5, '\0')},
    {"oneByteAfterTheMember", "gzip", gzip + "\x1f"},
    {"textAfterTheMember", "gzip", gzip + "not a member"},
    {"textAfterTheDeflateStream", "deflate", zlib + "\x1f\x8b trailing"},
    {"noCoding", "", json},
    {"identityOnly", "identity", json},
};

const Case broken[] = {
    {"cutInHalf", "gzip", gzip.substr(0, gzip.size() / 2)},
    {"withoutChecksumAndLength", "gzip", gzip.substr(0, gzip.size() - 8)},
    {"zlibWithoutItsChecksum", "deflate", zlib.substr(0, zlib.size() - 4)},
    {"bareCutInHalf", "deflate", zlib.substr(2, zlib.size() / 2)},
    {"corrupt", "gzip",
     [] {
       std::string corrupt = gzip;
       corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
       return corrupt;
     }()},
    {"notCompressedAtAll", "gzip", json},
    {"notOffered", "br", gzip},
    {"notOfferedBehindOneThatIs", "br, gzip", gzip},
    {"anotherMemberBegunButCut", "gzip", gzip + "\x1f\x8b"},
    {"oneByteOnly", "deflate", "x"},
    // One coding is undone, not a stack of them: each may multiply the
    // body by a thousand.
    {"twoCodings", "gzip, gzip", gzipped(gzip)},
    {"threeCodings", "gzip, gzip, gzip", gzipped(gzipped(gzip))},
    {"twoDifferentCodings", "gzip, deflate", deflated(gzip)},
    {"twoCodingsAroundIdentity", "deflate, identity, x-gzip", gzipped(zlib)},
};

class DecodableBodyTest : public testing::TestWithParam<std::tuple<Case, Cutting>> {};

TEST_P(DecodableBodyTest, DecodesWhateverThePieces) {
  const auto& [test, cutting] = GetParam();
  Decoded decoded = decode(test.encodings, test.body, cutting);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.bytes, json);
  EXPECT_LE(decoded.largestPiece, ContentDecoder::bufferBytes);
}

class BrokenBodyTest : public testing::TestWithParam<std::tuple<Case, Cutting>> {};

TEST_P(BrokenBodyTest, FailsWhateverThePieces) {
  const auto& [test, cutting] = GetParam();
  EXPECT_FALSE(decode(test.encodings, test.body, cutting).ok);
}

std::string caseName(const testing::TestParamInfo<std::tuple<Case, Cutting>>& info) {
  return std::string(std::get<0>(info.param).name) +
         cuttingNames[static_cast<int>(std::get<1>(info.param))];
}

const auto cuttings = testing::Values(Cutting::whole, Cutting::byteByByte, Cutting::unevenPieces);
INSTANTIATE_TEST_SUITE_P(Codings, DecodableBodyTest,
                         testing::Combine(testing::ValuesIn(decodable), cuttings), caseName);
INSTANTIATE_TEST_SUITE_P(Codings, BrokenBodyTest,
                         testing::Combine(testing::ValuesIn(broken), cuttings), caseName);

TEST(ContentDecoderTest, MembersJoinWhereverThePiecesMeet) {
  std::string first = gzipped(half);
  std::string body = first + gzipped(rest);
  for (std::size_t at = first.size() - 3; at <= first.size() + 3; ++at) {
    std::string decoded;
    ContentDecoder decoder("gzip", [&](std::string_view piece) {
      decoded += piece;
      return true;
    });
    EXPECT_TRUE(decoder.write(std::string_view(body).substr(0, at)));
    EXPECT_TRUE(decoder.write(std::string_view(body).substr(at)));
    EXPECT_TRUE(decoder.finish()) << at;
    EXPECT_EQ(decoded, json) << at;
  }
}

TEST(ContentDecoderTest, ABodyThatNeverArrivesNeedsNoDecoding) {
  for (const char* encodings :
       {"gzip", "deflate", "br", "gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip"}) {
    bool called = false;
    ContentDecoder decoder(encodings, [&](std::string_view) { return called = true; });
    EXPECT_TRUE(decoder.write(""));
    EXPECT_TRUE(decoder.finish()) << encodings;
    EXPECT_FALSE(called);
  }
}

TEST(ContentDecoderTest, ASinkThatStopsEndsTheDecodingAtOnce) {
  // 64 members of 16 MiB of zeros each: 1 GiB from about a megabyte.
  std::string member = gzipped(std::string(std::size_t{16} << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 64; ++i) bomb += member;
  std::size_t delivered = 0;
  constexpr std::size_t wanted = std::size_t{1} << 20;
  ContentDecoder decoder("gzip", [&](std::string_view piece) {
    delivered += piece.size();
    return delivered <= wanted;
  });
  std::size_t written = 0;
  for (std::string_view piece : cut(bomb, Cutting::unevenPieces)) {
    if (!decoder.write(piece)) break;
    written += piece.size();
  }
  EXPECT_GT(delivered, wanted);
  EXPECT_LE(delivered, wanted + ContentDecoder::bufferBytes);
  EXPECT_LT(written, member.size());  // the first member was not even finished
}

}  // namespace
}  // namespace quendaline
