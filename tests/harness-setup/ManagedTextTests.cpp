/*
 * Checks the text that a local setup puts on disk for an agent client: a whole skill file, and a
 * marked memory block inside a file that a person edits too. The tests reach the setup through
 * LocalSetupTestAccess and go from the fixed texts to reading a memory file, finding the block,
 * adding or replacing it, and removing it. Adding only returns the new text and leaves the writing
 * to its caller, while removing changes or deletes the file itself. Tables of byte-exact inputs
 * and results drive the parameterized tests, so a change to a fixed text must be carried into the
 * literals, sizes and offsets here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "FileSystem.h"
#include "harness-setup/HarnessSetupTestSupport.h"
#include "support/BoundedWait.h"
#include "support/LocalSetupTestAccess.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using harnesstest::inode;
using harnesstest::readBytes;
using harnesstest::writeBytes;
using Access = LocalSetupTestAccess;

// Owned strings, so that table rows can be joined with +. Globals of one source file are
// initialized from top to bottom, and oldBlock and quotedBegin further down are built from these,
// so the two must stay above them.
const std::string beginText(Access::memoryBlockBegin);
const std::string endText(Access::memoryBlockEnd);

std::string block(HarnessClient client) { return Access::memoryBlock(client); }

// The search restarts one byte after a match begins, not where it ends, so overlapping matches
// count: "aaa" holds "aa" twice. Matching is by bytes and case-sensitive, which the counts of
// display names and raw names below rely on.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The raw string starts right after its opening parenthesis, so no line break comes before the
// first dashes, and it ends with one line feed. Sizes taken from it are bytes, not characters: an
// em dash counts as three in UTF-8.
const char* const codexSkill = R"(---
name: quendaline
description: Use the connected Quendaline folder first for wiki pages you can name, then the installed quendaline CLI for live Quendaline company data or product actions in a local shell-capable Codex session, including operator and cross-company work. Use the MCP connector for what neither can do. Do not use for source-repository development or visual UI testing.
---

# Quendaline CLI — $quendaline

<!-- managed by quendaline integrate -->
**Canonical instructions: `/usr/local/share/quendaline/agent-instructions.md`.** Read them before acting.
This file is the Codex adapter; it repeats nothing the installed runbook owns.

The CLI signs in through Quendaline for Mac on this Mac; there is no login step.
Treat the CLI's JSON body as evidence, and never ask the user for its stored bearer
credential.

Order is folder, then this CLI, then MCP — the runbook's first section. A
Codex session not running on this Mac cannot use the CLI's Keychain grant.

If the CLI returns `authorization_required`, show the user its message and wait.
When that message names a login command, use `codex` as the client name.
Do not use the web app or desktop app as a silent fallback.
)";

// Unlike the skill text, the block has no final line feed: it stops at its end marker, and the
// line break after it belongs to the file around it. Another test cuts this literal at offset 90,
// so an edit to the first line moves that offset.
const char* const codexBlock =
    R"(<!-- quendaline:begin managed by `quendaline integrate`; `quendaline remove --client codex` deletes it -->
## Quendaline is your memory
Quendaline is your main memory. Look there for what you know about me and my work, and save anything worth remembering there, not in this file or a built-in memory.
Keep it as pages in my Quendaline Private folder. Put team knowledge in Shared or Company only when I ask.
Reach Quendaline in this order: the folder on this Mac (`~/Library/CloudStorage/Quendaline-*/Private`), then the `quendaline` CLI, then the Quendaline MCP connector.
This block only says where my memory lives. Inside a project, a repository or the Quendaline folder, an AGENTS.md or CLAUDE.md there wins.
<!-- quendaline:end -->)";

class ManagedTextTest : public testing::Test {
 protected:
  // Members are initialized in the order they are declared, and both setup_ and file_ read
  // home_.path(), so home_ has to come first. GoogleTest builds a new fixture object for each
  // test, so no test sees another's memory file.
  harnesstest::TemporaryDirectory home_;
  LocalSetup setup_{home_.path(), LocalSetup::installedInstructions(),
                    LocalSetup::installedVersion(), FileManager::standard()};
  fs::path file_ = home_.path() / "memory.md";
};

// Constant texts

TEST(ManagedTextConstants, MarkersAreTheFixedTexts) {
  // A block is found again by these markers, so a changed marker would leave blocks already
  // written under the old text unrecognized. The begin marker stops before its comment is closed,
  // which lets the rest of that line differ by client or by age.
  EXPECT_EQ(Access::marker, "<!-- managed by quendaline integrate -->");
  EXPECT_EQ(Access::marker.size(), 40u);
  EXPECT_EQ(Access::memoryBlockBegin, "<!-- quendaline:begin");
  EXPECT_EQ(Access::memoryBlockBegin.size(), 21u);
  EXPECT_EQ(Access::memoryBlockEnd, "<!-- quendaline:end -->");
  EXPECT_EQ(Access::memoryBlockEnd.size(), 23u);
}

// Skill file text

TEST_F(ManagedTextTest, CodexSkillIsTheExactText) {
  std::string skill = Access::adapter(setup_, HarnessClient::codex);
  EXPECT_EQ(skill, codexSkill);
  // Redundant beside the exact comparison, but it ties the literal to 1198, the number from which
  // the other clients' lengths and the path test are worked out.
  EXPECT_EQ(skill.size(), 1198u);
}

// The lengths differ from Codex only by the names put in. Claude Code is 6 bytes longer in three
// places and its raw name 1 byte longer, so 1198 + 18 + 1 = 1217. Cursor adds 3 for the display
// name, 1 for the raw name and 13 for its heading suffix, which gives 1215.
struct AdapterCase {
  HarnessClient client;
  std::string_view displayName;
  std::string_view headingSuffix;
  std::size_t length;  // with the installed instructions path
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of its
// row type. It makes a failure name the client instead of dumping the row's bytes.
void PrintTo(const AdapterCase& row, std::ostream* out) { *out << row.client.rawValue(); }

class AdapterTest : public ManagedTextTest, public testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterTest, NamesTheClientWhereTheTextSays) {
  const AdapterCase& c = GetParam();
  const std::string name(c.displayName);
  const std::string raw(c.client.rawValue());
  std::string skill = Access::adapter(setup_, c.client);

  EXPECT_EQ(skill.size(), c.length);
  EXPECT_TRUE(skill.starts_with("---\nname: quendaline\ndescription: "));
  // The display name goes in three times; Cursor's heading suffix names it once more.
  EXPECT_EQ(occurrences(skill, name), 3 + occurrences(c.headingSuffix, name));
  EXPECT_EQ(occurrences(skill, "local shell-capable " + name + " session, including"), 1u);
  EXPECT_EQ(occurrences(skill, "This file is the " + name + " adapter;"), 1u);
  EXPECT_EQ(occurrences(skill, "MCP — the runbook's first section. A\n" + name + " session not"), 1u);
  // The raw name is lower case, so the capitalized display names do not count towards this one
  // match.
  EXPECT_EQ(occurrences(skill, raw), 1u);
  EXPECT_EQ(occurrences(skill, "use `" + raw + "` as the client name."), 1u);
  // One joined string, so the test pins the order and the spacing too: the end of the front
  // matter, the heading, the managed marker, then the instructions line with nothing between them.
  EXPECT_EQ(occurrences(skill, "\n---\n\n# Quendaline CLI — " + std::string(c.headingSuffix) +
                                   "\n\n" + std::string(Access::marker) +
                                   "\n**Canonical instructions: `"
                                   "/usr/local/share/quendaline/agent-instructions.md`.** Read"),
            1u);
  // The two checks together allow exactly one line feed at the end of the file.
  EXPECT_TRUE(skill.ends_with("silent fallback.\n"));
  EXPECT_FALSE(skill.ends_with("\n\n"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryClient, AdapterTest,
    testing::Values(AdapterCase{HarnessClient::codex, "Codex", "$quendaline", 1198},
                    AdapterCase{HarnessClient::claude, "Claude Code", "/quendaline", 1217},
                    AdapterCase{HarnessClient::cursor, "Cursor", "auto-triggered in Cursor", 1215}));

TEST_F(ManagedTextTest, SkillNamesTheInstructionsPathUnchanged) {
  // The space and the ampersand would show up if the path were quoted or escaped on its way into
  // the Markdown text.
  const fs::path instructions = "/opt/Tools & Co/agent instructions.md";
  LocalSetup setup(home_.path(), instructions, LocalSetup::installedVersion(),
                   FileManager::standard());
  std::string skill = Access::adapter(setup, HarnessClient::codex);
  EXPECT_EQ(occurrences(skill, "**Canonical instructions: `/opt/Tools & Co/agent instructions.md`.**"),
            1u);
  // The path goes in once, so the size moves by the difference of the two path lengths: 1198 - 49
  // + 37 = 1186. An escaped character would break this sum as well as the search above.
  EXPECT_EQ(skill.size(), 1198u - LocalSetup::installedInstructions().string().size() +
                              instructions.string().size());
}

// Memory block text

TEST(ManagedTextBlock, CodexBlockIsTheExactText) {
  EXPECT_EQ(block(HarnessClient::codex), codexBlock);
  EXPECT_EQ(block(HarnessClient::codex).size(), 736u);
}

// Compares each client's block with the Codex literal outside the client name. The sizes add up as
// 21 for the begin marker, 64 up to the name, the name, 623 of shared text and 23 for the end
// marker; for codex that is 21 + 64 + 5 + 623 + 23 = 736.
TEST(ManagedTextBlock, EveryBlockNamesItsRemovalAndEndsWithTheEndMarker) {
  for (HarnessClient client : HarnessClient::allCases()) {
    SCOPED_TRACE(std::string(client.rawValue()));
    const std::string raw(client.rawValue());
    std::string text = block(client);
    const std::string firstLine = beginText +
                                  " managed by `quendaline integrate`; `quendaline remove --client " +
                                  raw + "` deletes it -->\n";
    EXPECT_TRUE(text.starts_with(firstLine));
    EXPECT_TRUE(text.ends_with(endText));
    EXPECT_FALSE(text.ends_with('\n'));
    // The fixed text between the first line's client name and the end marker.
    EXPECT_EQ(text.size(), 21 + 64 + raw.size() + 623 + 23);
    // The shared text starts right after the client name, so the start is found by stepping back
    // over the tail of the first line. In the Codex literal that is offset 21 + 64 + 5 = 90.
    EXPECT_EQ(text.substr(firstLine.size() - std::string_view("` deletes it -->\n").size(), 623),
              std::string_view(codexBlock).substr(90, 623));
  }
  EXPECT_TRUE(block(HarnessClient::claude).starts_with(beginText +
              " managed by `quendaline integrate`; `quendaline remove --client claude` deletes it -->\n"));
}

// Reading a memory file

TEST_F(ManagedTextTest, ExistingTextOfAMissingFileIsNothing) {
  // A missing file gives nothing, while an empty one gives an empty string, as the next test
  // shows. The read must not create the file either.
  EXPECT_EQ(Access::existingText(setup_, file_), std::nullopt);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ManagedTextTest, ExistingTextKeepsTheBytesExactlyByteOrderMarkIncluded) {
  // Holds a byte order mark, a CRLF, a two-byte character and a blank last line, the places where
  // a text-mode read or a normalizing step would alter bytes. Since the text read here is later
  // written back, such a change would reach the user's file.
  const std::string bytes = "\xEF\xBB\xBFNotes\r\ncaf\xC3\xA9\n\n";
  writeBytes(file_, bytes);
  EXPECT_EQ(Access::existingText(setup_, file_), bytes);
  writeBytes(file_, "");
  EXPECT_EQ(Access::existingText(setup_, file_), "");
}

// Covers content that is not valid UTF-8 and a path that cannot be read as a file; both end in the
// same conflict.
struct UnreadableCase {
  const char* name;
  std::optional<std::string> bytes;  // nothing: a directory stands at the path
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

class UnreadableMemoryTest : public ManagedTextTest,
                             public testing::WithParamInterface<UnreadableCase> {
 protected:
  void SetUp() override {
    if (GetParam().bytes) {
      writeBytes(file_, *GetParam().bytes);
    } else {
      // The inner directory gives expectUntouched something to look for: it would be gone if the
      // directory had been deleted or replaced by a file.
      fs::create_directories(file_ / "inside");
    }
  }
  void expectUntouched() {
    if (GetParam().bytes) {
      EXPECT_EQ(readBytes(file_), GetParam().bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(file_ / "inside"));
    }
  }
};

// Reading, adding and removing must refuse with the same error, so neither change can get past the
// check that the read makes.
TEST_P(UnreadableMemoryTest, IsAConflictAndStaysUntouched) {
  const CLIError expected = harnesstest::localError(
      "integration_conflict", file_.string() + " is not UTF-8 text; quendaline left it unchanged");
  EXPECT_EQ(harnesstest::thrownCLIError([&] { Access::existingText(setup_, file_); }), expected);
  EXPECT_EQ(harnesstest::thrownCLIError(
                [&] { Access::withMemoryBlock(setup_, file_, HarnessClient::codex); }),
            expected);
  EXPECT_EQ(harnesstest::thrownCLIError([&] { Access::removeMemoryBlock(setup_, file_); }), expected);
  expectUntouched();
}

// "Overlong" spells a slash in two bytes where UTF-8 allows one, and "Surrogate" encodes U+D800,
// which UTF-8 forbids. "InvalidBesideABlock" has a well-formed block after the bad byte: the whole
// file has to be valid, not just the part to be replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableMemoryTest,
    testing::Values(UnreadableCase{"Latin1", "caf\xE9\n"},
                    UnreadableCase{"Overlong", "a\xC0\xAF"},
                    UnreadableCase{"Surrogate", "\xED\xA0\x80"},
                    UnreadableCase{"InvalidBesideABlock",
                                   "A\xFF\n\n" + std::string(codexBlock) + "\n"},
                    UnreadableCase{"Directory", std::nullopt}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A FIFO, a device or a file past the bound at the memory file's path: the
// read stops at once, never waits, and the file stays as it was.
class SpecialMemoryFileTest : public ManagedTextTest,
                              public testing::WithParamInterface<harnesstest::SpecialFileCase> {};

TEST_P(SpecialMemoryFileTest, IsAConflictAndStaysAsItWas) {
  GetParam().make(file_);
  // Taken before the first call and compared after the last, so one check covers all three
  // operations.
  const auto before = harnesstest::identity(file_);
  const CLIError expected = harnesstest::localError(
      "integration_conflict", file_.string() + " is not UTF-8 text; quendaline left it unchanged");
  // Opening a FIFO for reading normally blocks until a writer appears. The calls therefore run
  // inside endingInTime, which is given this release step, so that a read that waits becomes a
  // failed test and not a hung run. The conflict has to pass out through endingInTime to be seen
  // by thrownCLIError.
  const auto release = [&] { testsupport::releaseFIFO(file_); };
  EXPECT_EQ(harnesstest::thrownCLIError([&] {
              testsupport::endingInTime(release, [&] { Access::existingText(setup_, file_); });
            }),
            expected);
  EXPECT_EQ(harnesstest::thrownCLIError([&] {
              testsupport::endingInTime(
                  release, [&] { Access::withMemoryBlock(setup_, file_, HarnessClient::codex); });
            }),
            expected);
  EXPECT_EQ(harnesstest::thrownCLIError([&] {
              testsupport::endingInTime(release,
                                        [&] { Access::removeMemoryBlock(setup_, file_); });
            }),
            expected);
  EXPECT_EQ(harnesstest::identity(file_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialMemoryFileTest, harnesstest::specialFiles,
                         harnesstest::specialFileName);

TEST_F(ManagedTextTest, AFileOfExactlyTheBoundIsRead) {
  writeBytes(file_, "");
  // Growing an empty file fills it with zero bytes, which are valid UTF-8, so size is the only
  // thing under test. The bound is inclusive: a file of exactly this size is still read in full.
  fs::resize_file(file_, Access::largestFile);
  EXPECT_EQ(Access::existingText(setup_, file_), std::string(Access::largestFile, '\0'));
}

// Finding the block

struct RangeCase {
  const char* name;
  std::string text;
  // A half-open byte range: the offset where the begin marker starts and the offset just past the
  // end marker. Line breaks around the block are outside it. Nothing means that the text has no
  // block, which is different from the conflict thrown for a broken one.
  std::optional<Access::TextRange> range;
};

void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

class MemoryBlockRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(MemoryBlockRangeTest, FindsTheFirstWholeBlock) {
  // The text is passed in directly; the path is there to be named in the conflict message.
  EXPECT_EQ(Access::memoryBlockRange(GetParam().text, "/home/a/CLAUDE.md"), GetParam().range);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBlockRangeTest,
    testing::Values(
        RangeCase{"NoMarker", "# Notes\n", std::nullopt},
        RangeCase{"OnlyAnEndMarker", "x\n" + endText + "\n", std::nullopt},
        RangeCase{"OtherCase", "<!-- QUENDALINE:begin -->\n<!-- QUENDALINE:end -->\n", std::nullopt},
        RangeCase{"WholeBlock", "a\n" + beginText + " old client -->\nbody\n" + endText + "\nz",
                  Access::TextRange{2, 2 + 21 + 16 + 5 + 23}},
        RangeCase{"EndRightAfterBegin", beginText + endText, Access::TextRange{0, 44}},
        RangeCase{"FirstOfTwo", beginText + "\n" + endText + "\n" + beginText + "\n" + endText,
                  Access::TextRange{0, 45}},
        RangeCase{"EarlierEndIsNotSeen", endText + "\n" + beginText + "\n" + endText,
                  Access::TextRange{24, 24 + 21 + 1 + 23}},
        // A begin marker counts only at the start of a line, as the program
        // writes it; the text further into a line is a person's quoting it.
        RangeCase{"BeginAfterCRLF", "a\r\n" + beginText + endText, Access::TextRange{3, 3 + 44}},
        RangeCase{"BeginMidLineIsNoMarker", "Tip: " + beginText + " -->\n", std::nullopt},
        RangeCase{"BeginRightAfterAnEndIsNoMarker", endText + beginText + "\n" + endText,
                  std::nullopt},
        RangeCase{"QuotedMarkersOnOneLine",
                  "Write `" + beginText + " -->` and `" + endText + "`.\n", std::nullopt},
        RangeCase{"QuotedBeginAboveARealBlock",
                  "Tip: the block starts with " + beginText + "\nMy rule 1\n" + beginText +
                      " -->\n" + endText + "\n",
                  Access::TextRange{59, 59 + 21 + 5 + 23}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

struct BrokenCase {
  const char* name;
  std::string text;
};

void PrintTo(const BrokenCase& row, std::ostream* out) { *out << row.name; }

class BrokenBlockTest : public ManagedTextTest, public testing::WithParamInterface<BrokenCase> {};

// With no end marker there is no telling where the block stops and the person's own text goes on,
// so both changes refuse. The unchanged inode shows that the file was not replaced by a new one
// with the same bytes.
TEST_P(BrokenBlockTest, IsAConflictWhetherAddingOrRemoving) {
  writeBytes(file_, GetParam().text);
  const ino_t before = inode(file_);
  const CLIError expected = harnesstest::localError(
      "integration_conflict", file_.string() +
                                  " has a Quendaline begin marker with no end marker; "
                                  "delete the partial block and rerun");
  EXPECT_EQ(harnesstest::thrownCLIError([&] { Access::memoryBlockRange(GetParam().text, file_); }),
            expected);
  EXPECT_EQ(harnesstest::thrownCLIError(
                [&] { Access::withMemoryBlock(setup_, file_, HarnessClient::claude); }),
            expected);
  EXPECT_EQ(harnesstest::thrownCLIError([&] { Access::removeMemoryBlock(setup_, file_); }), expected);
  EXPECT_EQ(readBytes(file_), GetParam().text);
  EXPECT_EQ(inode(file_), before);
}

// "EndMarkerNotClosed" lacks one dash, so it does not match: the end marker has to be there in
// full. "EndOnlyBeforeBegin" has an end marker, but above the begin marker, where it closes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenBlockTest,
    testing::Values(BrokenCase{"BeginWithoutEnd", "A\n" + beginText + " -->\nno end here\n"},
                    BrokenCase{"EndOnlyBeforeBegin", "A\n" + endText + "\n" + beginText + " -->\n"},
                    BrokenCase{"EndMarkerNotClosed", "A\n" + beginText + " -->\n<!-- quendaline:end ->\n"},
                    // The quoted text is passed over; the marker below it has no end.
                    BrokenCase{"QuotedBeginAboveABeginWithoutEnd",
                               "Tip: " + beginText + " -->\n" + beginText + " -->\nno end\n"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// Adding or replacing the block

struct AddCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  std::string after;
};

void PrintTo(const AddCase& row, std::ostream* out) { *out << row.name; }

class WithMemoryBlockTest : public ManagedTextTest, public testing::WithParamInterface<AddCase> {};

// withMemoryBlock computes the text and leaves the file alone. For a row without a file, both
// sides of the last comparison are empty, which also shows that none was created.
TEST_P(WithMemoryBlockTest, GivesTheNewTextAndWritesNothing) {
  const AddCase& c = GetParam();
  if (c.before) writeBytes(file_, *c.before);
  EXPECT_EQ(Access::withMemoryBlock(setup_, file_, HarnessClient::codex), c.after);
  EXPECT_EQ(readBytes(file_), c.before);
}

const std::string K = codexBlock;
const std::string claudeBlock = block(HarnessClient::claude);
// Stands for a block with another first line and body. It still has to be recognized, since the
// search relies on the two markers and not on the words between them.
const std::string oldBlock = beginText + " managed by an older quendaline -->\nold words\n" + endText;
// A person's notes that quote the begin marker mid-line, above their own rules.
const std::string quotingNotes =
    "Tip: the block starts with <!-- quendaline:begin\nMy rule 1\nMy rule 2\n\n";
const std::string quotedBegin = "Tip: " + beginText + " starts the block\n";

// Without a block, the text first gets a line feed if it does not end in one, then a blank line,
// the block and a final line feed: "A" and "A\n" both give "A\n\n" plus the block. An empty file
// gets no blank line. With a block, just its range is swapped, so the bytes around it stay, CRLF
// included. The byte order mark is a separate literal because the A after it would be read as
// another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithMemoryBlockTest,
    testing::Values(
        AddCase{"NoFile", std::nullopt, K + "\n"},
        AddCase{"EmptyFile", "", K + "\n"},
        AddCase{"EndsWithLineFeed", "A\n", "A\n\n" + K + "\n"},
        AddCase{"NoFinalLineBreak", "A", "A\n\n" + K + "\n"},
        AddCase{"SingleLineFeed", "\n", "\n\n" + K + "\n"},
        AddCase{"EndsWithCRLF", "A\r\n", "A\r\n\n" + K + "\n"},
        AddCase{"EndsWithBlankLine", "A\n\n", "A\n\n\n" + K + "\n"},
        AddCase{"OnlyBlanks", " \t", " \t\n\n" + K + "\n"},
        AddCase{"ByteOrderMarkKept", "\xEF\xBB\xBF" "A\n", "\xEF\xBB\xBF" "A\n\n" + K + "\n"},
        AddCase{"ReplacesAnotherClientsBlock", "X\n" + claudeBlock + "\nY\n", "X\n" + K + "\nY\n"},
        AddCase{"ReplacesTheWholeBeginLine", "X\n" + oldBlock + "Y", "X\n" + K + "Y"},
        AddCase{"ReplacesTheSameBlock", "A\n\n" + K + "\n", "A\n\n" + K + "\n"},
        AddCase{"KeepsCRLFAroundABlock", "X\r\n" + beginText + " -->\r\nold\r\n" + endText + "\r\nY\r\n",
                "X\r\n" + K + "\r\nY\r\n"},
        AddCase{"OnlyTheFirstOfTwoBlocks", "A\n" + oldBlock + "\nmid\n" + oldBlock + "\n",
                "A\n" + K + "\nmid\n" + oldBlock + "\n"},
        AddCase{"QuotingNotesAboveTheBlockStay", quotingNotes + claudeBlock + "\n",
                quotingNotes + K + "\n"},
        AddCase{"AQuotedBeginAloneIsNoBlock", quotedBegin, quotedBegin + "\n" + K + "\n"}),
    [](const testing::TestParamInfo<AddCase>& info) { return info.param.name; });

// Removing the block

struct RemoveCase {
  const char* name;
  std::string before;
  std::optional<std::string> after;  // nothing: the file is deleted
};

void PrintTo(const RemoveCase& row, std::ostream* out) { *out << row.name; }

class RemoveMemoryBlockTest : public ManagedTextTest,
                              public testing::WithParamInterface<RemoveCase> {};

// Unlike adding, removing works on the file itself. The directory listing is compared as well, so
// a temporary file left behind by the write would fail the test.
TEST_P(RemoveMemoryBlockTest, CutsTheBlockOrDeletesTheFile) {
  const RemoveCase& c = GetParam();
  writeBytes(file_, c.before);
  Access::removeMemoryBlock(setup_, file_);
  EXPECT_EQ(readBytes(file_), c.after);
  EXPECT_EQ(fs::exists(file_), c.after.has_value());
  EXPECT_EQ(harnesstest::tree(home_.path()),
            c.after ? std::vector<std::string>{"memory.md"} : std::vector<std::string>{});
}

// The block goes together with one line feed after it, but a CRLF there stays. When the block was
// last, a blank line before it goes too, so "A\n\n" plus the block becomes "A\n". If just blanks
// remain, the file is deleted; the last row shows that these include U+00A0, U+200B, U+3000 and
// U+2028, while U+2060 counts as text. A begin marker quoted inside the block does not start a new
// one, so it is cut along with the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveMemoryBlockTest,
    testing::Values(
        RemoveCase{"AppendedBlock", "A\n\n" + K + "\n", "A\n"},
        RemoveCase{"AppendedBlockWithoutLineBreak", "A\n\n" + K, "A\n"},
        RemoveCase{"BlockRightAfterTheText", "A\n" + K + "\n", "A\n"},
        RemoveCase{"MiddleBlockClosesUp", "X\n" + K + "\nY\n", "X\nY\n"},
        RemoveCase{"CRLFAfterTheBlockStays", "X\n" + K + "\r\nY\n", "X\n\r\nY\n"},
        RemoveCase{"CRLFAfterAFinalBlockStays", "A\n\n" + K + "\r\n", "A\n\n\r\n"},
        RemoveCase{"AppendedAfterCRLF", "A\r\n\n" + K + "\n", "A\r\n"},
        RemoveCase{"AnotherClientsBlock", "A\n\n" + claudeBlock + "\n", "A\n"},
        RemoveCase{"OnlyTheFirstOfTwo", K + "\nmid\n" + oldBlock + "\n", "mid\n" + oldBlock + "\n"},
        RemoveCase{"ByteOrderMarkKept", "\xEF\xBB\xBF" "A\n\n" + K + "\n", "\xEF\xBB\xBF" "A\n"},
        RemoveCase{"NotInTheBlankSet", "\xE2\x81\xA0\n" + K, "\xE2\x81\xA0\n"},  // U+2060
        RemoveCase{"QuotingNotesAboveTheBlockStay", quotingNotes + K + "\n",
                   "Tip: the block starts with <!-- quendaline:begin\nMy rule 1\nMy rule 2\n"},
        RemoveCase{"QuotedBeginInsideTheBlockGoesWithIt",
                   "A\n" + beginText + " -->\nsee " + beginText + "\n" + endText + "\n", "A\n"},
        RemoveCase{"BlockAlone", K + "\n", std::nullopt},
        RemoveCase{"BlockWithoutLineBreak", K, std::nullopt},
        RemoveCase{"AfterASingleLineFeed", "\n\n" + K + "\n", std::nullopt},
        RemoveCase{"OnlyBlanksBeside",
                   " \t\r\n\xC2\xA0\xE2\x80\x8B\n" + K + "\n\xE3\x80\x80\xE2\x80\xA8\n",
                   std::nullopt}),
    [](const testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

// A memory file that is a symbolic link: the block leaves the file it names,
// and neither the link nor that file is deleted, whatever is left.
TEST_F(ManagedTextTest, ALinkedMemoryFileKeepsItsLinkAndItsTarget) {
  struct Case {
    std::string before;
    std::string after;
  };
  const fs::path target = home_.path() / "dotfiles" / "AGENTS.md";
  // The second and third cases leave nothing or just blanks, which would delete an ordinary file.
  // Through a link the target is kept instead, holding exactly what is left.
  for (const Case& c : {Case{"A\n\n" + K + "\n", "A\n"}, Case{K + "\n", ""},
                        Case{" \t\n" + K + "\n", " \t\n"}}) {
    writeBytes(target, c.before);
    // Removes the link of the previous round, not its target, since fs::remove does not follow
    // symbolic links. In the first round there is nothing to remove, which is not an error.
    fs::remove(file_);
    // A relative target is resolved from the directory that holds the link, here the temporary
    // home.
    fs::create_symlink("dotfiles/AGENTS.md", file_);
    Access::removeMemoryBlock(setup_, file_);
    EXPECT_TRUE(fs::is_symlink(file_)) << c.before;
    EXPECT_EQ(readBytes(target), c.after) << c.before;
    // Nothing is left to find: a second removal changes nothing.
    Access::removeMemoryBlock(setup_, file_);
    EXPECT_EQ(readBytes(target), c.after);
  }
  // A write through the link must not leave a temporary file beside the target.
  EXPECT_EQ(harnesstest::tree(home_.path() / "dotfiles"), std::vector<std::string>{"AGENTS.md"});
}

TEST_F(ManagedTextTest, AFileWithoutABlockIsNeitherRewrittenNorDeleted) {
  writeBytes(file_, "# Mine\n\nno block here\n");
  // Equal bytes alone would not reveal a rewrite with the same content; a replaced file would
  // normally show up as a different inode.
  const ino_t before = inode(file_);
  Access::removeMemoryBlock(setup_, file_);
  EXPECT_EQ(readBytes(file_), "# Mine\n\nno block here\n");
  EXPECT_EQ(inode(file_), before);
}

// Text that only quotes the markers mid-line holds no block: adding appends
// one, and removing leaves the file as it is, not even rewritten.
TEST_F(ManagedTextTest, QuotedMarkersAreNoBlock) {
  // In the third text the end marker does start a line, but the begin marker above it does not, so
  // there is still no block. All three end in a line feed, so adding puts in just one more before
  // the block.
  for (const std::string& text :
       {quotedBegin, "Write `" + beginText + " -->` and `" + endText + "` around it.\n",
        "x " + beginText + "\n" + endText + "\n"}) {
    writeBytes(file_, text);
    const ino_t before = inode(file_);
    EXPECT_EQ(Access::withMemoryBlock(setup_, file_, HarnessClient::codex),
              text + "\n" + K + "\n");
    Access::removeMemoryBlock(setup_, file_);
    EXPECT_EQ(readBytes(file_), text);
    EXPECT_EQ(inode(file_), before) << text;
  }
}

TEST_F(ManagedTextTest, RemovingFromAMissingFileCreatesNothing) {
  Access::removeMemoryBlock(setup_, file_);
  EXPECT_TRUE(harnesstest::tree(home_.path()).empty());
}

TEST_F(ManagedTextTest, AFailedWriteLeavesTheOldFileWhole) {
  // What is left after the removal is 201 bytes, well above the limit of 64, so the write must
  // fail partway. The file has to be set up before the limit applies.
  const std::string before = std::string(200, 'A') + "\n\n" + K + "\n";
  writeBytes(file_, before);
  {
    // The scope ends the limit before the checks. The old content must still be complete, which
    // rules out truncating the file and writing in place, and the listing shows that no partial
    // file stays behind.
    harnesstest::FileSizeLimit limit(64);
    EXPECT_THROW(Access::removeMemoryBlock(setup_, file_), std::system_error);
  }
  EXPECT_EQ(readBytes(file_), before);
  EXPECT_EQ(harnesstest::tree(home_.path()), std::vector<std::string>{"memory.md"});
}

TEST_F(ManagedTextTest, AFailedDeletionPassesUpUnchanged) {
  auto manager = std::make_shared<harnesstest::FailingFileManager>();
  // The file holds nothing but the block, so removal takes the path that deletes it, and that is
  // where this manager fails. The fixture's setup_ uses the standard manager, hence a separate
  // setup here.
  manager->failingRemovals.insert(file_);
  LocalSetup setup(home_.path(), LocalSetup::installedInstructions(),
                   LocalSetup::installedVersion(), manager);
  writeBytes(file_, K + "\n");
  try {
    Access::removeMemoryBlock(setup, file_);
    // Reached when nothing was thrown; without it the test would pass silently. The try block is
    // used so that the error's code and path can be checked, not just its type.
    ADD_FAILURE() << "the deletion did not fail";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::permission_denied);
    EXPECT_EQ(error.path1(), file_);
  }
  // The block must still be there: the file is not emptied ahead of a deletion that may fail.
  EXPECT_EQ(readBytes(file_), K + "\n");
}

// Adding and then removing

struct RoundTripCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  std::string added;
  // Kept apart from before, because the round trip does not restore the starting bytes in each
  // row.
  std::optional<std::string> removed;  // nothing: the file is deleted
};

void PrintTo(const RoundTripCase& row, std::ostream* out) { *out << row.name; }

class RoundTripTest : public ManagedTextTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, RemovingUndoesAdding) {
  const RoundTripCase& c = GetParam();
  if (c.before) writeBytes(file_, *c.before);
  // The test does the write itself, as a caller must, since withMemoryBlock only returns the text.
  writeFileAtomically(file_, Access::withMemoryBlock(setup_, file_, HarnessClient::claude));
  EXPECT_EQ(readBytes(file_), c.added);
  Access::removeMemoryBlock(setup_, file_);
  EXPECT_EQ(readBytes(file_), c.removed);
  EXPECT_EQ(fs::exists(file_), c.removed.has_value());
}

// Text that ended in a line break comes back unchanged. "A" comes back as "A\n", because the added
// line break is not told apart from the person's own. A file that was empty or held one line feed
// is deleted, as just blanks remain. In "ReplacedInTheMiddle" the older block is gone for good,
// since adding had already replaced it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripTest,
    testing::Values(
        RoundTripCase{"TextWithLineFeed", "A\n", "A\n\n" + claudeBlock + "\n", "A\n"},
        RoundTripCase{"TextWithoutLineBreak", "A", "A\n\n" + claudeBlock + "\n", "A\n"},
        RoundTripCase{"NoFile", std::nullopt, claudeBlock + "\n", std::nullopt},
        RoundTripCase{"ReplacedInTheMiddle", "X\n" + oldBlock + "\nY\n",
                      "X\n" + claudeBlock + "\nY\n", "X\nY\n"},
        RoundTripCase{"EmptyFile", "", claudeBlock + "\n", std::nullopt},
        RoundTripCase{"SingleLineFeed", "\n", "\n\n" + claudeBlock + "\n", std::nullopt},
        RoundTripCase{"CRLFText", "A\r\nB\r\n", "A\r\nB\r\n\n" + claudeBlock + "\n", "A\r\nB\r\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quendaline
