/*
 * Checks how QuendalineHTTPClient turns an APIResponse into a JSONValue: small JSON comes back
 * inline, while large or non-JSON bodies go to the output file and come back as a description of
 * it. Responses are built by hand, either with their data or with an OversizedBody that a
 * transport has already settled. Failures are compared as whole CLIError values, so code, message,
 * exit code, status and request ID must match together. After a failure the directory is inspected
 * too, since an old file has to stay whole and no temporary name may remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "FileSystem.h"
#include "api/QuendalineHTTPClient.h"
#include "api/SHA256Digest.h"
#include "support/FileSizeLimit.h"
#include "support/LargeBodies.h"
#include "support/SpecialFiles.h"
#include "support/TemporaryDirectory.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "support/ThrownCLIError.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using Client = QuendalineHTTPClient;
using testsupport::TemporaryDirectory;

// Unsigned, so that it compares with string sizes and can be used for sums such as limit + 1
// without sign conversions.
constexpr std::size_t limit = static_cast<std::size_t>(Client::maxInlineResponseBytes);

// The default request ID lets the error checks see that it is carried over; passing {} instead
// must give an error with no ID.
APIResponse response(std::int64_t status, std::string data,
                     std::map<std::string, std::string> headers = {{"X-Request-ID", "req-7"}}) {
  return APIResponse(status, headers, std::move(data));
}

using testsupport::jsonOfSize;

template <class Action>
CLIError caught(Action&& action) {
  return testsupport::thrownCLIError(std::forward<Action>(action));
}

CLIError tooLarge(std::int64_t status, std::optional<std::string> id) {
  // The status is that of the response, even 200: the exchange succeeded and the failure lies in
  // what was asked of its body.
  return CLIError("response_too_large", "Responses larger than 8 MiB require --output FILE",
                  ExitCode::apiFailure, status, std::move(id));
}
CLIError notJSON(std::int64_t status, std::optional<std::string> id) {
  return CLIError("binary_output_required", "Non-JSON responses require --output FILE",
                  ExitCode::apiFailure, status, std::move(id));
}
CLIError writeFailed(std::int64_t status, std::optional<std::string> id) {
  // Unlike the two errors above, this one is a localFailure, because the file and not the API is
  // at fault; it still carries the response's status and ID.
  return CLIError("output_write_failed", "Response could not be written to the requested file",
                  ExitCode::localFailure, status, std::move(id));
}

TEST(ResponseBodyTest, TheLimitIsEightMebibytes) {
  // Spelled out as a number because the text of the too-large error says "8 MiB" and has to change
  // with it: 8 * 1024 * 1024 = 8388608.
  EXPECT_EQ(Client::maxInlineResponseBytes, 8388608);
}

TEST(ResponseBodyTest, AnEmptyBodyIsNullAndWritesNothing) {
  TemporaryDirectory directory;
  // An empty body is null whatever the status, with or without an output file.
  for (int status : {204, 500}) {
    EXPECT_EQ(Client::responseBody(response(status, ""), directory / "out"), JSONValue());
    EXPECT_EQ(Client::responseBody(response(status, ""), std::nullopt), JSONValue());
  }
  EXPECT_FALSE(fs::exists(directory / "out"));
}

TEST(ResponseBodyTest, JSONUpToTheLimitIsInlineAndLeavesTheFileAlone) {
  TemporaryDirectory directory;
  writeFileAtomically(directory / "kept", "old");
  // A valid JSON body within the limit is returned inline even though an output file was named,
  // and the file keeps its content.
  EXPECT_EQ(Client::responseBody(response(200, R"({"a":[1,2.5,null]})"), directory / "kept"),
            JSONValue(JSONObject{{"a", JSONArray{1, 2.5, nullptr}}}));
  JSONValue largest = Client::responseBody(response(200, jsonOfSize(limit)), directory / "new");
  // The JSON text is one string of exactly the limit, and its two quotation marks are not part of
  // the value: 8388608 - 2 = 8388606.
  EXPECT_EQ(largest.string()->size(), limit - 2);
  EXPECT_EQ(readFile(directory / "kept"), "old");
  EXPECT_FALSE(fs::exists(directory / "new"));
}

TEST(ResponseBodyTest, OneByteOverTheLimitNeedsAnOutputFile) {
  // The body is still valid JSON, so its size alone leads to the error. The second call passes no
  // headers and so expects no ID.
  EXPECT_EQ(
      caught([] { Client::responseBody(response(200, jsonOfSize(limit + 1)), std::nullopt); }),
      tooLarge(200, "req-7"));
  EXPECT_EQ(
      caught([] { Client::responseBody(response(404, jsonOfSize(limit + 1), {}), std::nullopt); }),
      tooLarge(404, std::nullopt));

  TemporaryDirectory directory;
  std::string body = jsonOfSize(limit + 1);
  // With a file named, the same oversized JSON is written byte for byte instead of being parsed.
  JSONValue written = Client::responseBody(response(200, body), directory / "big.json");
  EXPECT_EQ(written.object()->find("byte_count")->integer(), static_cast<std::int64_t>(limit + 1));
  EXPECT_EQ(readFile(directory / "big.json"), body);
}

TEST(ResponseBodyTest, NonJSONNeedsAnOutputFile) {
  // Error statuses get no exception: an HTML error page cannot be returned inline either.
  for (int status : {200, 404, 500}) {
    EXPECT_EQ(
        caught([&] { Client::responseBody(response(status, "<html>error</html>"), std::nullopt); }),
        notJSON(status, "req-7"));
  }
  // Not one JSON value: two values, or JSON text followed by more.
  EXPECT_EQ(caught([] { Client::responseBody(response(200, "1 2", {}), std::nullopt); }),
            notJSON(200, std::nullopt));
}

TEST(ResponseBodyTest, NonJSONIsWrittenAndDescribed) {
  TemporaryDirectory directory;
  // The explicit length keeps the bytes after the embedded NUL, which would otherwise end the
  // literal: P, K, 3, 4, 0 and 0xFF make six.
  std::string bytes("PK\x03\x04\0\xFF", 6);
  JSONValue described = Client::responseBody(
      response(500, bytes, {{"Content-Type", "application/zip; name=\"a b\""}}),
      directory / "a.zip");
  // Comparing the whole object also catches an added or missing member. The content type is passed
  // through with its quoted parameter untouched.
  EXPECT_EQ(described,
            JSONValue(JSONObject{
                {"byte_count", 6},
                {"content_type", "application/zip; name=\"a b\""},
                {"path", (directory / "a.zip").string()},
                {"sha256", "32c5298373643a70f302359fcc0d482269cfe8feedfa635f874bd546a71be65c"}}));
  EXPECT_EQ(readFile(directory / "a.zip"), bytes);
}

TEST(ResponseBodyTest, TheDigestIsSHA256InLowerCaseHex) {
  TemporaryDirectory directory;
  // Calling writeResponse directly writes the body without first asking whether it could be
  // returned inline.
  JSONValue described = Client::writeResponse(response(200, "abc"), directory / "abc");
  EXPECT_EQ(described.object()->find("sha256")->string(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A response without a content type still gets the member, with null as its value, so the
  // description keeps its shape.
  EXPECT_EQ(described.object()->find("content_type")->isNull(), true);
}

TEST(ResponseBodyTest, AnExistingFileIsReplaced) {
  TemporaryDirectory directory;
  // The old content is longer on purpose: writing over it in place without truncating would leave
  // "newolder and longer content".
  writeFileAtomically(directory / "out.bin", "an older and longer content");
  Client::writeResponse(response(200, "new"), directory / "out.bin");
  EXPECT_EQ(readFile(directory / "out.bin"), "new");
}

TEST(ResponseBodyTest, ThePathIsAbsoluteAndStandard) {
  TemporaryDirectory directory;
  fs::create_directories(directory / "sub");
  fs::create_directories(directory / "real" / "deeper");
  // link points to real/deeper, so link/.. is real. Dropping ".." from the text alone would give
  // base/z.bin and report a path where no file was written.
  fs::create_directory_symlink(directory / "real" / "deeper", directory / "link");
  std::string base = directory.path().string();
  struct Case {
    fs::path given;
    std::string reported;
  } cases[] = {
      {base + "//sub/./x.bin", base + "/sub/x.bin"},
      {base + "/sub/../y.bin", base + "/y.bin"},
      // ".." after a symbolic link leaves the link's target, as the kernel does.
      {base + "/link/../z.bin", base + "/real/z.bin"},
  };
  for (const Case& test : cases) {
    JSONValue described = Client::writeResponse(response(200, "x"), test.given);
    EXPECT_EQ(described.object()->find("path")->string(), test.reported) << test.given;
    // The reported path must lead to the file, not just look right.
    EXPECT_TRUE(fs::exists(test.reported)) << test.reported;
  }
}

TEST(ResponseBodyTest, ARelativeNameIsReportedUnderTheWorkingDirectory) {
  TemporaryDirectory directory;
  // The working directory belongs to the whole process, so it is put back before the checks below
  // run.
  fs::path previous = fs::current_path();
  fs::current_path(directory.path());
  JSONValue described = Client::writeResponse(response(200, "x"), "report.pdf");
  fs::current_path(previous);
  // The expected path goes through canonical because the system reports the working directory with
  // symbolic links resolved, and the temporary directory may be reached through one.
  EXPECT_EQ(described.object()->find("path")->string(),
            (fs::canonical(directory.path()) / "report.pdf").string());
  EXPECT_EQ(readFile(directory / "report.pdf"), "x");
}

TEST(ResponseBodyTest, UnwritableLocationsFailWithTheResponsesStatusAndID) {
  TemporaryDirectory directory;
  fs::create_directories(directory / "dir" / "inside");
  writeFileAtomically(directory / "file", "f");
  // The three targets have a missing parent, are a directory themselves, or have a regular file
  // where a directory is needed.
  for (const fs::path& target :
       {directory / "missing" / "out", directory / "dir", directory / "file" / "out"}) {
    // The failure is local, yet the error keeps the 502 and the ID of the response whose body was
    // lost.
    EXPECT_EQ(caught([&] { Client::responseBody(response(502, "<html/>"), target); }),
              writeFailed(502, "req-7"))
        << target;
  }
  EXPECT_FALSE(fs::exists(directory / "missing"));
  EXPECT_TRUE(fs::is_directory(directory / "dir" / "inside"));
  EXPECT_EQ(readFile(directory / "file"), "f");
}

// Only a FIFO or character device takes the bytes in place of a file.
TEST(ResponseBodyTest, SocketsAndBlockDevicesAreUnwritable) {
  TemporaryDirectory directory;
  fs::path socketPath = directory / "socket";
  testsupport::BoundSocket socket(socketPath);
  ASSERT_TRUE(socket.bound());
  std::vector<fs::path> targets{socketPath};
  // Creating a device node usually needs privileges, so the block device joins the targets only
  // where that works; the socket is tested everywhere.
  if (testsupport::makeDeviceNode(directory / "block", S_IFBLK, makedev(7, 0))) {
    targets.push_back(directory / "block");
  }
  for (const fs::path& target : targets) {
    EXPECT_EQ(caught([&] { Client::responseBody(response(200, "<html/>"), target); }),
              writeFailed(200, "req-7"))
        << target;
  }
  EXPECT_TRUE(fs::is_socket(socketPath));
  // One entry per target means that neither attempt left a temporary file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(targets.size()));
}

TEST(ResponseBodyTest, AFailedWriteLeavesTheOldFileWhole) {
  TemporaryDirectory directory;
  fs::path target = directory / "out.bin";
  writeFileAtomically(target, "the old content");
  // A file-size limit makes the write fail part-way, even for root.
  CLIError error = [&] {
    // The limit lasts just for this lambda, so that reading the files back and the test's own
    // output are not held to 4096 bytes. The body of 1048576 bytes is far beyond it.
    testsupport::FileSizeLimit limit(4096);
    return caught(
        [&] { Client::writeResponse(response(200, std::string(1 << 20, 'n')), target); });
  }();
  EXPECT_EQ(error, writeFailed(200, "req-7"));
  EXPECT_EQ(readFile(target), "the old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

// --- bodies the transport settled while they arrived ---------------------------

APIResponse oversized(std::int64_t status, OversizedBody body,
                      std::map<std::string, std::string> headers = {{"X-Request-ID", "req-7"}}) {
  // Picks the constructor that takes an OversizedBody in place of data, so the response has no
  // inline bytes to fall back on.
  return APIResponse(status, headers, std::move(body));
}

// A body spooled into `target`'s temporary file, as the transport leaves it.
SpooledBody spooledInto(const fs::path& target, const std::string& bytes) {
  // The response shares ownership of the file: as long as a copy of the SpooledBody exists, the
  // uncommitted bytes stay available under their temporary name.
  auto file = std::make_shared<AtomicFile>(target);
  file->write(bytes);
  // Count and digest are computed from the bytes themselves, independently of what reached the
  // file.
  return SpooledBody{file, static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes)};
}

TEST(ResponseBodyTest, ABodyCutOffAtTheLimitIsTooLarge) {
  // No size is measured here: the BodyCutOff marker by itself yields the same error as a body
  // found to be too long.
  EXPECT_EQ(caught([] { Client::responseBody(oversized(200, BodyCutOff{}), std::nullopt); }),
            tooLarge(200, "req-7"));
  EXPECT_EQ(caught([] { Client::responseBody(oversized(500, BodyCutOff{}, {}), std::nullopt); }),
            tooLarge(500, std::nullopt));
}

TEST(ResponseBodyTest, ABodyTheFileCouldNotTakeIsAFailedWrite) {
  TemporaryDirectory directory;
  // The directory is writable, so the error comes from the marker and not from a new attempt to
  // write.
  EXPECT_EQ(
      caught([&] { Client::responseBody(oversized(201, BodyNotWritten{}), directory / "out"); }),
      writeFailed(201, "req-7"));
  EXPECT_FALSE(fs::exists(directory / "out"));
}

TEST(ResponseBodyTest, ASpooledBodyIsPutInPlaceAndDescribed) {
  TemporaryDirectory directory;
  fs::path target = directory / "big.bin";
  writeFileAtomically(target, "old");
  std::string bytes(limit + 1, 's');
  APIResponse response =
      oversized(200, spooledInto(target, bytes), {{"Content-Type", "application/octet-stream"}});
  // Spooling alone leaves the target untouched; the replacement happens inside responseBody.
  EXPECT_EQ(readFile(target), "old");
  // A spooled body is described with the same four members as one written from memory, so callers
  // cannot tell the two ways apart.
  EXPECT_EQ(Client::responseBody(response, target),
            JSONValue(JSONObject{{"byte_count", static_cast<std::int64_t>(limit + 1)},
                                 {"content_type", "application/octet-stream"},
                                 {"path", target.string()},
                                 {"sha256", sha256Hex(bytes)}}));
  EXPECT_EQ(readFile(target), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

TEST(ResponseBodyTest, ASpooledBodyWithoutAnOutputFileIsTooLargeAndWritesNothing) {
  TemporaryDirectory directory;
  fs::path target = directory / "big.bin";
  {
    // Five bytes are far below the limit, but a spooled body counts as too large whatever its
    // size. The scope ends the response, and with it the temporary file, before the directory is
    // checked.
    APIResponse response = oversized(200, spooledInto(target, "bytes"));
    EXPECT_EQ(caught([&] { Client::responseBody(response, std::nullopt); }),
              tooLarge(200, "req-7"));
  }
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(ResponseBodyTest, ASpooledBodyThatCannotBePutInPlaceIsAFailedWrite) {
  TemporaryDirectory directory;
  fs::path target = directory / "big.bin";
  {
    APIResponse response = oversized(200, spooledInto(target, "bytes"));
    // Something else took the name while the body arrived.
    fs::create_directories(target / "inside");
    // A file cannot be renamed over a directory, so putting the body in place fails even though
    // its bytes were written without trouble.
    EXPECT_EQ(caught([&] { Client::responseBody(response, target); }), writeFailed(200, "req-7"));
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The one entry left is the directory that took the name; the temporary file went with the
  // response.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quendaline
