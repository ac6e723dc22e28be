// readFile of FileSystem.h in its bounded form: what it refuses, how far it
// reads, and that it never waits when told not to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "FileSystem.h"
#include "support/BoundedWait.h"
#include "support/PipeFeed.h"
#include "support/TemporaryDirectory.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using Outcome = FileRead::Outcome;

constexpr ReadLimits regularOnly{.maximumBytes = std::nullopt, .regularFilesOnly = true};

// The descriptor's own name, as a process substitution hands it over.
class FileReadTest : public testing::Test {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_F(FileReadTest, ARegularFileIsReadWholeUpToTheBound) {
  const fs::path file = directory_ / "file";
  writeFileAtomically(file, std::string("12\0" "45", 5));
  for (const ReadLimits& limits : {ReadLimits{}, ReadLimits{.maximumBytes = 5}, regularOnly,
                                   ReadLimits{.maximumBytes = 5, .regularFilesOnly = true}}) {
    FileRead read = readFile(file, limits);
    EXPECT_EQ(read.outcome, Outcome::read);
    EXPECT_EQ(read.bytes, std::string("12\0" "45", 5));
  }
  FileRead past = readFile(file, ReadLimits{.maximumBytes = 4});
  EXPECT_EQ(past.outcome, Outcome::tooLarge);
  EXPECT_EQ(past.bytes, "");
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file, ReadLimits{.maximumBytes = 0}).outcome, Outcome::read);
}

TEST_F(FileReadTest, FailuresCarryTheirErrorAndADirectoryStaysUnreadable) {
  for (const ReadLimits& limits : {ReadLimits{}, regularOnly}) {
    FileRead missing = readFile(directory_ / "missing", limits);
    EXPECT_EQ(missing.outcome, Outcome::unreadable);
    EXPECT_EQ(missing.error, ENOENT);
    FileRead directory = readFile(directory_.path(), limits);
    EXPECT_EQ(directory.outcome, Outcome::unreadable);
    EXPECT_EQ(directory.error, EISDIR);
  }
}

// Without a writer, a plain open() of a FIFO waits for good.
TEST_F(FileReadTest, AFIFOIsRefusedWithoutWaitingWhenOnlyRegularFilesMay) {
  const fs::path fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FileRead read;
  testsupport::endingInTime([&] { testsupport::releaseFIFO(fifo); },
                            [&] { read = readFile(fifo, regularOnly); });
  EXPECT_EQ(read.outcome, Outcome::notRegular);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(FileReadTest, ADeviceIsRefusedUnreadOrReadWithinTheBound) {
  EXPECT_EQ(readFile("/dev/zero", regularOnly).outcome, Outcome::notRegular);
  EXPECT_EQ(readFile("/dev/null", regularOnly).outcome, Outcome::notRegular);
  FileRead zeros = readFile("/dev/zero", ReadLimits{.maximumBytes = 100000});
  EXPECT_EQ(zeros.outcome, Outcome::tooLarge);
  EXPECT_EQ(zeros.bytes, "");
  EXPECT_EQ(readFile("/dev/null", ReadLimits{.maximumBytes = 0}).outcome, Outcome::read);
}

// A pipe is read as before, and no further than one byte past the bound: the
// rest is still in the pipe afterwards.
TEST_F(FileReadTest, APipeIsReadUpToOneBytePastTheBound) {
  for (const std::size_t size : {std::size_t{100000}, std::size_t{300000}}) {
    testsupport::PipeFeed pipe(std::string(size, 'p'));
    FileRead read = readFile(pipe.name(), ReadLimits{.maximumBytes = 200000});
    const std::size_t left = pipe.rest();
    if (size == 100000) {
      EXPECT_EQ(read.outcome, Outcome::read);
      EXPECT_EQ(read.bytes, std::string(size, 'p'));
      EXPECT_EQ(left, 0u);
    } else {
      EXPECT_EQ(read.outcome, Outcome::tooLarge);
      EXPECT_EQ(left, size - 200001);
    }
  }
}

}  // namespace
}  // namespace quendaline
