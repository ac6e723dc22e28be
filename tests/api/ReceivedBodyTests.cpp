/*
 * Feeds ReceivedBody pieces through append, as a transport does, until one is refused, then turns
 * it into an APIResponse with an rvalue call to response. The limit and file given at
 * construction, and whether that file can be written, decide the outcome: bytes held in memory, a
 * spooled file, a cut-off or a failed write. The usual limit is ten bytes, so that short literals
 * can cross it. Temporary directories are listed afterwards to show which names stay on disk.
 */
#include "api/ReceivedBody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryDirectory.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryDirectory;

constexpr std::int64_t limit = 10;

// Appends `pieces` one by one; gives how many were taken.
std::size_t appendAll(ReceivedBody& body, const std::vector<std::string>& pieces) {
  std::size_t taken = 0;
  for (const std::string& piece : pieces) {
    // Stopping at the first refusal makes the count the index of the refused piece; a count equal
    // to the number of pieces means that none was refused.
    if (!body.append(piece)) break;
    ++taken;
  }
  return taken;
}

TEST(ReceivedBodyTest, WithoutALimitEverythingIsHeld) {
  ReceivedBody body(std::nullopt, std::nullopt);
  std::string whole(std::size_t{3} << 20, 'h');
  EXPECT_EQ(appendAll(body, {whole, "!"}), 2u);
  APIResponse response = std::move(body).response(200, {{"X-Request-ID", "r"}});
  EXPECT_EQ(response.data(), whole + "!");
  EXPECT_EQ(response.oversized(), std::nullopt);
  EXPECT_EQ(response.requestID(), "r");
  // The spare bytes past the end must survive the move into the response, where the data may be
  // read in place.
  EXPECT_GE(response.data().capacity() - response.data().size(), ReceivedBody::spareBytes);
}

TEST(ReceivedBodyTest, ABodyOfExactlyTheLimitIsHeld) {
  TemporaryDirectory directory;
  ReceivedBody body(limit, directory / "out");
  // 5 + 0 + 3 + 2 bytes make exactly ten, and the empty piece counts as taken.
  EXPECT_EQ(appendAll(body, {"01234", "", "567", "89"}), 4u);
  APIResponse response = std::move(body).response(200, {});
  EXPECT_EQ(response.data(), "0123456789");
  EXPECT_EQ(response.oversized(), std::nullopt);
  EXPECT_GE(response.data().capacity() - response.data().size(), ReceivedBody::spareBytes);
  // Naming a file does not create one: at the limit not even a temporary name is left.
  EXPECT_TRUE(testsupport::namesIn(directory.path()).empty());
}

TEST(ReceivedBodyTest, OneByteMoreWithoutAFileStopsReceiving) {
  ReceivedBody body(limit, std::nullopt);
  // Ten bytes fit and the eleventh is refused, so one piece is taken and "more" is not offered.
  EXPECT_EQ(appendAll(body, {"0123456789", "a", "more"}), 1u);
  // A refusal lasts: the next piece is refused too, and the ten bytes already held are absent from
  // the response.
  EXPECT_FALSE(body.append("b"));
  APIResponse response = std::move(body).response(404, {{"X-Request-ID", "r-big"}});
  EXPECT_EQ(response.oversized(), OversizedBody(BodyCutOff{}));
  EXPECT_EQ(response.data(), "");
  EXPECT_EQ(response.status(), 404);
  EXPECT_EQ(response.requestID(), "r-big");
}

TEST(ReceivedBodyTest, OneByteMoreWithAFileGoesIntoItAsItArrives) {
  TemporaryDirectory directory;
  fs::path target = directory / "out.bin";
  writeFileAtomically(target, "old");
  ReceivedBody body(limit, target);
  // 6 + 4 bytes fill the limit and "a" crosses it, so the ten held bytes have to reach the file
  // ahead of it. The whole is 100012 bytes.
  std::vector<std::string> pieces{"012345", "6789", "a", std::string(100000, 'b'), "c"};
  EXPECT_EQ(appendAll(body, pieces), pieces.size());
  // Memory stays bounded by the limit even after 100012 bytes, which shows that the later pieces
  // were not gathered in the buffer.
  EXPECT_LE(body.capacity(), std::size_t{limit} + ReceivedBody::spareBytes);
  APIResponse response = std::move(body).response(200, {});
  const auto* spooled = std::get_if<SpooledBody>(&response.oversized().value());
  ASSERT_NE(spooled, nullptr);
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  EXPECT_EQ(spooled->byteCount, static_cast<std::int64_t>(whole.size()));
  EXPECT_EQ(spooled->sha256, sha256Hex(whole));
  EXPECT_EQ(response.data(), "");
  // Nothing replaces the old file before the commit.
  EXPECT_EQ(readFile(target), "old");
  spooled->file->commit();
  EXPECT_EQ(readFile(target), whole);
  EXPECT_EQ(testsupport::namesIn(directory.path()), std::vector<std::string>{"out.bin"});
}

TEST(ReceivedBodyTest, AnUncommittedSpoolLeavesNothingBehind) {
  TemporaryDirectory directory;
  {
    // Body and response must both be gone before the directory is listed, because the temporary
    // file lasts as long as an owner does.
    ReceivedBody body(limit, directory / "never");
    EXPECT_TRUE(body.append(std::string(100, 'x')));
    APIResponse response = std::move(body).response(200, {});
    EXPECT_TRUE(std::holds_alternative<SpooledBody>(*response.oversized()));
  }
  EXPECT_TRUE(testsupport::namesIn(directory.path()).empty());
}

TEST(ReceivedBodyTest, AFileThatCannotBeOpenedStopsReceiving) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "dir");
  // Opening fails for two reasons here: a parent directory that does not exist, and a name that
  // belongs to a directory.
  for (const fs::path& target : {directory / "missing" / "out", directory / "dir"}) {
    ReceivedBody body(limit, target);
    EXPECT_FALSE(body.append(std::string(11, 'x'))) << target;
    EXPECT_FALSE(body.append("y"));
    EXPECT_EQ(std::move(body).response(200, {}).oversized(), OversizedBody(BodyNotWritten{}));
  }
  EXPECT_FALSE(fs::exists(directory / "missing"));
  EXPECT_TRUE(fs::is_empty(directory / "dir"));
}

TEST(ReceivedBodyTest, AFailedWriteStopsReceivingAndKeepsTheOldFile) {
  TemporaryDirectory directory;
  fs::path target = directory / "out.bin";
  writeFileAtomically(target, "the old content");
  // Writes that would take a file past 4096 bytes fail from here on. The first 11 bytes fit; 11 +
  // 8192 = 8203 do not.
  testsupport::FileSizeLimit fileSizeLimit(4096);
  ReceivedBody body(limit, target);
  EXPECT_TRUE(body.append(std::string(11, 'x')));
  EXPECT_FALSE(body.append(std::string(8192, 'y')));
  EXPECT_FALSE(body.append("z"));
  EXPECT_EQ(std::move(body).response(200, {}).oversized(), OversizedBody(BodyNotWritten{}));
  EXPECT_EQ(readFile(target), "the old content");
  // The temporary name is gone although `body` is still in scope, so the clean-up does not wait
  // for its destructor.
  EXPECT_EQ(testsupport::namesIn(directory.path()), std::vector<std::string>{"out.bin"});
}

TEST(ReceivedBodyTest, AnAnnouncedLengthIsNotTrustedForTheFirstReservation) {
  constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
  ReceivedBody limited(std::int64_t{8} << 20, std::nullopt);
  limited.reserveFor(gigabyte);
  // The whole limit plus the spare bytes is reserved, but not the announced gigabyte; the second
  // spareBytes in the upper bound leaves the string room to round up.
  EXPECT_GE(limited.capacity(), (std::size_t{8} << 20) + ReceivedBody::spareBytes);
  EXPECT_LE(limited.capacity(), (std::size_t{8} << 20) + 2 * ReceivedBody::spareBytes);

  ReceivedBody small(limit, std::nullopt);
  small.reserveFor(gigabyte);
  EXPECT_LE(small.capacity(), std::size_t{limit} + 2 * ReceivedBody::spareBytes);

  ReceivedBody unlimited(std::nullopt, std::nullopt);
  unlimited.reserveFor(gigabyte);
  // Without a limit to cap the announcement, largestReservation does.
  EXPECT_LE(unlimited.capacity(), ReceivedBody::largestReservation + 2 * ReceivedBody::spareBytes);

  ReceivedBody announced(std::nullopt, std::nullopt);
  announced.reserveFor(5000);
  // A modest announcement is reserved in full, spare bytes included.
  EXPECT_GE(announced.capacity(), 5000 + ReceivedBody::spareBytes);
}

}  // namespace
}  // namespace quendaline
