/*
 * Runs integrate, integrateInstalledHarnesses, remove and version of LocalSetup against a real
 * temporary directory tree, then checks both the returned result or error and the bytes left on
 * disk. The fixture gives each test its own home, instructions file and version path, and derives
 * the expected paths, bodies and texts that the assertions compare with. Much of what is pinned is
 * order: integrate checks everything before it writes the skill and then the memory file, while
 * remove cuts the memory blocks first and deals with the skill afterwards. Failures are made with
 * real links, special files and size limits, or with a file manager told which paths to fail on.
 */
#include "harness-setup/LocalSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "harness-setup/HarnessSetupTestSupport.h"
#include "support/BoundedWait.h"
#include "support/LocalSetupTestAccess.h"
#include "values/JSONValue.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using harnesstest::localError;
using harnesstest::readBytes;
using harnesstest::thrownCLIError;
using harnesstest::tree;
using harnesstest::writeBytes;
using Access = LocalSetupTestAccess;
using Files = std::vector<std::string>;

constexpr HarnessClient codex = HarnessClient::codex;
constexpr HarnessClient claude = HarnessClient::claude;
constexpr HarnessClient cursor = HarnessClient::cursor;

// The block carries no final newline, so expected file contents add "\n" after it themselves.
std::string block(HarnessClient client) { return Access::memoryBlock(client); }

// The two nullopt fields are the ones that encode as null for request_id and status. The trailing
// 0 is the exit code, which stays 0 even when a body reports conflicts for single agents.
CommandResult success(JSONObject body) {
  return CommandResult{OutputEnvelope{true, std::nullopt, std::nullopt, JSONValue(std::move(body))},
                       0};
}

// A home directory and an installation directory of their own for each test.
class LocalSetupTest : public testing::Test {
 protected:
  // Home starts out empty, so tree(home_) shows exactly what an operation created. The version
  // file is deliberately left absent here; a test of version() has to write it first.
  void SetUp() override {
    fs::create_directories(home_);
    writeBytes(instructions_, "# Runbook\n");
  }

  // Works on the same home and share paths as setup_, so a test can prepare files through setup_
  // and then run the failing step through this one.
  LocalSetup setupWith(std::shared_ptr<FileManager> files) const {
    return LocalSetup(home_, instructions_, versionFile_, std::move(files));
  }
  // The directory name is a dot followed by the client's raw value: codex gives home/.codex.
  fs::path agent(HarnessClient client) const {
    std::string name = ".";
    name += client.rawValue();
    return home_ / name;
  }
  fs::path skill(HarnessClient client) const {
    return agent(client) / "skills" / "quendaline" / "SKILL.md";
  }
  // The expected skill text comes from setup_ itself, so these tests check where and when it is
  // written, not its wording.
  std::string skillText(HarnessClient client) const { return Access::adapter(setup_, client); }

  // Pass nullopt for a client without a memory file: the key is then left out altogether, not set
  // to null.
  JSONObject integratedBody(HarnessClient client, std::optional<fs::path> memory) const {
    JSONObject body{
        {"client", client.rawValue()}, {"path", skill(client).string()}, {"state", "integrated"}};
    if (memory) body.set("instructions_path", memory->string());
    return body;
  }
  // Unlike the integrated body, this one has a detail and never an instructions_path, even if the
  // conflict is about the memory file.
  JSONObject conflictBody(HarnessClient client, const std::string& detail) const {
    return JSONObject{{"client", client.rawValue()},
                      {"detail", detail},
                      {"path", skill(client).string()},
                      {"state", "conflict"}};
  }
  CommandResult removed(HarnessClient client) const {
    return success(
        JSONObject{{"client", client.rawValue()}, {"path", skill(client).string()}, {"state", "removed"}});
  }

  // Members are initialised in the order declared, and each path below is built from an earlier
  // member, with setup_ using three of them. Moving root_ down would build paths from an object
  // that does not exist yet. It is also destroyed last.
  harnesstest::TemporaryDirectory root_;
  fs::path home_ = root_.path() / "home";
  fs::path instructions_ = root_.path() / "share" / "agent-instructions.md";
  fs::path versionFile_ = root_.path() / "share" / "version.json";
  LocalSetup setup_{home_, instructions_, versionFile_, FileManager::standard()};
};

// The value itself

TEST_F(LocalSetupTest, InstalledLocationsAreTheStandardPaths) {
  EXPECT_EQ(LocalSetup::installedInstructions(),
            fs::path("/usr/local/share/quendaline/agent-instructions.md"));
  EXPECT_EQ(LocalSetup::installedVersion(), fs::path("/usr/local/share/quendaline/version.json"));
  // Comparing addresses shows that each call returns a reference to the same object, so a caller
  // may keep the reference.
  EXPECT_EQ(&LocalSetup::installedInstructions(), &LocalSetup::installedInstructions());
}

TEST_F(LocalSetupTest, CopiesShareTheFileManager) {
  LocalSetup copy = setup_;
  EXPECT_EQ(copy.homeDirectory, home_);
  EXPECT_EQ(copy.instructionsURL, instructions_);
  EXPECT_EQ(copy.versionURL, versionFile_);
  // A copy holds the same file manager object, not a clone, so any state in it is seen by both
  // copies.
  EXPECT_EQ(copy.fileManager.get(), setup_.fileManager.get());
}

TEST_F(LocalSetupTest, MemoryFileCandidatesPerClient) {
  // The order matters: the override file is considered before AGENTS.md when a file is chosen for
  // the block.
  EXPECT_EQ(Access::memoryInstructionCandidates(setup_, codex),
            (std::vector<fs::path>{agent(codex) / "AGENTS.override.md", agent(codex) / "AGENTS.md"}));
  EXPECT_EQ(Access::memoryInstructionCandidates(setup_, claude),
            std::vector<fs::path>{agent(claude) / "CLAUDE.md"});
  // Cursor has no memory file at all, which shows as an empty list here and as nullopt from the
  // lookup of the chosen file.
  EXPECT_TRUE(Access::memoryInstructionCandidates(setup_, cursor).empty());
  EXPECT_EQ(Access::memoryInstructionsURL(setup_, cursor), std::nullopt);
  EXPECT_EQ(Access::memoryInstructionsURL(setup_, claude), agent(claude) / "CLAUDE.md");
}

// integrate

TEST_F(LocalSetupTest, IntegrateCodexWritesTheSkillAndANewAgentsFile) {
  CommandResult result = setup_.integrate(codex);
  EXPECT_EQ(result, success(integratedBody(codex, agent(codex) / "AGENTS.md")));
  // The encoded line has its keys in alphabetical order whatever order they were set in:
  // integratedBody sets instructions_path last, yet it appears between client and path. The line
  // ends with one newline.
  EXPECT_EQ(result.envelope.encodedLine(),
            "{\"body\":{\"client\":\"codex\",\"instructions_path\":\"" +
                (agent(codex) / "AGENTS.md").string() + "\",\"path\":\"" + skill(codex).string() +
                "\",\"state\":\"integrated\"},\"ok\":true,\"request_id\":null,\"status\":null}\n");
  EXPECT_EQ(readBytes(skill(codex)), skillText(codex));
  // A new file starts straight with the block; the blank line that separates it from earlier text
  // is added only when there is such text.
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), block(codex) + "\n");
  // The listing names directories as well as files, so comparing all of it also proves that no
  // temporary or extra file stays behind.
  EXPECT_EQ(tree(home_), (Files{".codex", ".codex/AGENTS.md", ".codex/skills",
                                ".codex/skills/quendaline", ".codex/skills/quendaline/SKILL.md"}));
}

TEST_F(LocalSetupTest, IntegrateClaudeCreatesItsDirectoryAndBothFiles) {
  // Guards the premise: integrate for a named client must create the agent's directory itself,
  // whereas integrateInstalledHarnesses skips agents whose directory is absent.
  ASSERT_FALSE(fs::exists(agent(claude)));
  EXPECT_EQ(setup_.integrate(claude), success(integratedBody(claude, agent(claude) / "CLAUDE.md")));
  EXPECT_EQ(readBytes(skill(claude)), skillText(claude));
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), block(claude) + "\n");
  EXPECT_EQ(tree(home_), (Files{".claude", ".claude/CLAUDE.md", ".claude/skills",
                                ".claude/skills/quendaline", ".claude/skills/quendaline/SKILL.md"}));
}

TEST_F(LocalSetupTest, IntegrateCursorWritesOnlyTheSkill) {
  CommandResult result = setup_.integrate(cursor);
  EXPECT_EQ(result, success(integratedBody(cursor, std::nullopt)));
  EXPECT_FALSE(result.envelope.body.object()->contains("instructions_path"));
  EXPECT_EQ(readBytes(skill(cursor)), skillText(cursor));
  EXPECT_EQ(tree(home_), (Files{".cursor", ".cursor/skills", ".cursor/skills/quendaline",
                                ".cursor/skills/quendaline/SKILL.md"}));
}

TEST_F(LocalSetupTest, IntegrateAgainGivesTheSameFiles) {
  writeBytes(agent(claude) / "CLAUDE.md", "# Mine\n");
  setup_.integrate(claude);
  const std::optional<std::string> memory = readBytes(agent(claude) / "CLAUDE.md");
  // "# Mine\n" already ends its line, so a single "\n" is added to make the blank line before the
  // block.
  EXPECT_EQ(memory, "# Mine\n\n" + block(claude) + "\n");
  EXPECT_EQ(setup_.integrate(claude), success(integratedBody(claude, agent(claude) / "CLAUDE.md")));
  // The second run finds the block between its markers and replaces it in place; appending instead
  // would leave two blocks and make the file grow with each run.
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), memory);
  EXPECT_EQ(readBytes(skill(claude)), skillText(claude));
}

TEST_F(LocalSetupTest, IntegrateRefreshesAnOlderManagedSkill) {
  // The marker line alone makes a skill file count as managed. The remaining text need not match
  // any known version, and the file is overwritten as a whole.
  writeBytes(skill(cursor), "old text\n<!-- managed by quendaline integrate -->\n");
  setup_.integrate(cursor);
  EXPECT_EQ(readBytes(skill(cursor)), skillText(cursor));
}

TEST_F(LocalSetupTest, MissingInstructionsFailBeforeAnyAgentFileIsTouched) {
  // Both files would be conflicts by themselves, a skill without the marker and a memory file with
  // a byte that is not UTF-8. Getting installation_incomplete instead proves that the instructions
  // are checked before either is judged.
  writeBytes(skill(codex), "# someone else's skill\n");
  writeBytes(agent(codex) / "AGENTS.md", "not \xFF UTF-8\n");
  fs::remove(instructions_);
  EXPECT_EQ(thrownCLIError([&] { setup_.integrate(codex); }),
            localError("installation_incomplete",
                       "Harness instructions are missing; reinstall quendaline"));
  // Claude has no directory at this point, and the tree below shows that the failed call did not
  // create one.
  EXPECT_EQ(thrownCLIError([&] { setup_.integrate(claude); }).code, "installation_incomplete");
  EXPECT_EQ(readBytes(skill(codex)), "# someone else's skill\n");
  EXPECT_EQ(tree(home_), (Files{".codex", ".codex/AGENTS.md", ".codex/skills",
                                ".codex/skills/quendaline", ".codex/skills/quendaline/SKILL.md"}));
}

// One thing that can stand at the skill path and that integrate must not overwrite.
struct ForeignSkillCase {
  const char* name;
  std::optional<std::string> skill;  // nothing: a directory stands there
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It makes a failure print the case name instead of the bytes of the struct.
void PrintTo(const ForeignSkillCase& row, std::ostream* out) { *out << row.name; }

class ForeignSkillTest : public LocalSetupTest,
                         public testing::WithParamInterface<ForeignSkillCase> {};

TEST_P(ForeignSkillTest, BlocksIntegrationAndChangesNothing) {
  const std::optional<std::string>& foreign = GetParam().skill;
  if (foreign) {
    writeBytes(skill(codex), *foreign);
  } else {
    // The inner directory makes the outer one non-empty, so replacing or clearing it would be
    // noticed by the check at the end.
    fs::create_directories(skill(codex) / "inside");
  }
  // The memory file is perfectly usable, so only the skill can stop the run. That it keeps its
  // text shows that the skill is judged before the block is written.
  writeBytes(agent(codex) / "AGENTS.md", "# Mine\n");
  EXPECT_EQ(thrownCLIError([&] { setup_.integrate(codex); }),
            localError("integration_conflict",
                       "A non-Quendaline skill already exists at " + skill(codex).string()));
  if (foreign) {
    EXPECT_EQ(readBytes(skill(codex)), foreign);
  } else {
    EXPECT_TRUE(fs::is_directory(skill(codex) / "inside"));
  }
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), "# Mine\n");
}

// The second case holds the right marker, but the byte FF never occurs in UTF-8, so the file does
// not count as text and the marker is not honoured.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignSkillTest,
    testing::Values(ForeignSkillCase{"WithoutTheMarker", "---\nname: mine\n---\n"},
                    ForeignSkillCase{"MarkerInTextThatIsNotUTF8",
                                     "<!-- managed by quendaline integrate -->\n\xFF\n"},
                    ForeignSkillCase{"Directory", std::nullopt}),
    [](const testing::TestParamInfo<ForeignSkillCase>& info) { return info.param.name; });

// The starting contents of the two Codex memory files and which of them must receive the block.
struct ChoiceCase {
  const char* name;
  std::optional<std::string> override;  // AGENTS.override.md; nothing: absent
  std::optional<std::string> agents;    // AGENTS.md; nothing: absent
  bool overrideChosen;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.name; }

class CodexMemoryChoiceTest : public LocalSetupTest,
                              public testing::WithParamInterface<ChoiceCase> {};

TEST_P(CodexMemoryChoiceTest, PutsTheBlockInTheChosenFileOnly) {
  const ChoiceCase& c = GetParam();
  const fs::path override = agent(codex) / "AGENTS.override.md";
  const fs::path agents = agent(codex) / "AGENTS.md";
  if (c.override) writeBytes(override, *c.override);
  if (c.agents) writeBytes(agents, *c.agents);
  const fs::path& chosen = c.overrideChosen ? override : agents;
  // What the chosen file held before the run; nullopt means that integrate has to create it.
  const std::optional<std::string>& before = c.overrideChosen ? c.override : c.agents;

  EXPECT_EQ(setup_.integrate(codex), success(integratedBody(codex, chosen)));
  // Traces the separator rule. Absent or empty: the block alone. "Override rules\n" gets one
  // newline and "Override rules" gets two, so both end up with exactly one blank line before the
  // block. A file of two spaces is not empty, so its spaces are kept and two newlines follow.
  std::string expected = block(codex) + "\n";
  if (before && !before->empty()) {
    expected = *before + (before->ends_with('\n') ? "\n" : "\n\n") + block(codex) + "\n";
  }
  EXPECT_EQ(readBytes(chosen), expected);
  // Covers absence too: if the other file did not exist, both sides are nullopt, so creating it
  // would fail the test.
  EXPECT_EQ(readBytes(c.overrideChosen ? agents : override),
            c.overrideChosen ? c.agents : c.override);
}

// The override wins only if it is valid UTF-8 with something visible in it. Bytes E3 80 80 are the
// ideographic space U+3000, so blankness goes beyond ASCII, and a lone byte order mark (EF BB BF)
// counts as blank too. An unreadable override is passed over without an error, and AGENTS.md is
// used even if it is blank or absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodexMemoryChoiceTest,
    testing::Values(ChoiceCase{"OverrideWithText", "Override rules\n", "# Agents\n", true},
                    ChoiceCase{"OverrideWithTextAgentsMissing", "Override rules", std::nullopt, true},
                    ChoiceCase{"BlankOverrideAgentsWithText", " \n\t\xE3\x80\x80\n", "# Agents\n", false},
                    ChoiceCase{"BothMissing", std::nullopt, std::nullopt, false},
                    ChoiceCase{"BothBlank", "\n", "  ", false},
                    ChoiceCase{"EmptyOverrideAgentsMissing", "", std::nullopt, false},
                    ChoiceCase{"OverrideNotUTF8", "rules \xFF\n", "# Agents\n", false},
                    ChoiceCase{"OverrideOnlyAByteOrderMark", "\xEF\xBB\xBF\n", "# Agents\n", false}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(LocalSetupTest, OverrideDirectoryIsSkippedWhenChoosing) {
  // A directory in place of the override is no conflict, since AGENTS.md is there to fall back on.
  // For Claude, which has a single candidate, the same situation stops the run.
  fs::create_directories(agent(codex) / "AGENTS.override.md");
  EXPECT_EQ(setup_.integrate(codex), success(integratedBody(codex, agent(codex) / "AGENTS.md")));
  EXPECT_TRUE(fs::is_directory(agent(codex) / "AGENTS.override.md"));
}

// A state of CLAUDE.md in which the block cannot be placed without risking the person's text.
struct MemoryConflictCase {
  const char* name;
  std::optional<std::string> memory;  // CLAUDE.md; nothing: a directory stands there
  // The text that follows the file's path in the error detail; it starts with a space because the
  // two are simply joined.
  const char* detailSuffix;
};

void PrintTo(const MemoryConflictCase& row, std::ostream* out) { *out << row.name; }

class MemoryConflictTest : public LocalSetupTest,
                           public testing::WithParamInterface<MemoryConflictCase> {};

TEST_P(MemoryConflictTest, FailsBeforeAnythingIsWritten) {
  const fs::path memory = agent(claude) / "CLAUDE.md";
  if (GetParam().memory) {
    writeBytes(memory, *GetParam().memory);
  } else {
    fs::create_directories(memory);
  }
  EXPECT_EQ(thrownCLIError([&] { setup_.integrate(claude); }),
            localError("integration_conflict", memory.string() + GetParam().detailSuffix));
  // No skills directory appears, so the memory file is examined before the skill is written. The
  // listing gives only names, which is why one expectation fits both a file and a directory.
  EXPECT_EQ(tree(home_), (Files{".claude", ".claude/CLAUDE.md"}));
  if (GetParam().memory) {
    EXPECT_EQ(readBytes(memory), GetParam().memory);
  } else {
    EXPECT_TRUE(fs::is_directory(memory));
  }
}

// In the first case C3 announces a two-byte sequence, but 28 is a plain "(" and no continuation
// byte. In the last case the end of the old block is unknown, so replacing it could swallow text
// the person wrote; integrate refuses instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryConflictTest,
    testing::Values(
        MemoryConflictCase{"NotUTF8", "# Mine \xC3\x28\n",
                           " is not UTF-8 text; quendaline left it unchanged"},
        MemoryConflictCase{"Directory", std::nullopt,
                           " is not UTF-8 text; quendaline left it unchanged"},
        MemoryConflictCase{"BeginWithoutEnd", "# Mine\n<!-- quendaline:begin -->\nhalf\n",
                           " has a Quendaline begin marker with no end marker; "
                           "delete the partial block and rerun"}),
    [](const testing::TestParamInfo<MemoryConflictCase>& info) { return info.param.name; });

TEST_F(LocalSetupTest, AFailedMemoryWriteKeepsTheSkillAndTheOldMemoryFile) {
  const fs::path memory = agent(claude) / "CLAUDE.md";
  // 3001 bytes, already above the limit of 2000 set below before the block is even added, so the
  // memory write must fail.
  const std::string mine = std::string(3000, 'm') + "\n";
  writeBytes(memory, mine);
  // The skill has to fit under the limit, otherwise its own write would fail first and the test
  // would no longer reach the memory file.
  ASSERT_LT(skillText(claude).size(), 2000u);
  {
    // The inner scope lifts the limit before the assertions run.
    harnesstest::FileSizeLimit limit(2000);
    EXPECT_THROW(setup_.integrate(claude), std::system_error);
  }
  EXPECT_EQ(readBytes(skill(claude)), skillText(claude));  // no rollback
  // The old text survives whole, so a failed write must not have cut the file short first; the
  // tree check adds that no half-written file is left beside it.
  EXPECT_EQ(readBytes(memory), mine);
  EXPECT_EQ(tree(home_), (Files{".claude", ".claude/CLAUDE.md", ".claude/skills",
                                ".claude/skills/quendaline", ".claude/skills/quendaline/SKILL.md"}));
}

TEST_F(LocalSetupTest, AFailedDirectoryCreationPassesUpAndWritesNothing) {
  auto files = std::make_shared<harnesstest::FailingFileManager>();
  // The failure is tied to the skill's own directory. Since home stays empty, not even .claude may
  // be created in a separate step before it.
  files->failingCreations.insert(skill(claude).parent_path());
  EXPECT_THROW(setupWith(files).integrate(claude), fs::filesystem_error);
  EXPECT_TRUE(tree(home_).empty());
}

// integrateInstalledHarnesses

TEST_F(LocalSetupTest, NoAgentDirectoriesGiveAnEmptyList) {
  CommandResult result = setup_.integrateInstalledHarnesses();
  // No agent found is a success with an empty list, not an error.
  EXPECT_EQ(result, success(JSONObject{{"clients", JSONArray{}}}));
  EXPECT_EQ(result.envelope.encodedLine(),
            "{\"body\":{\"clients\":[]},\"ok\":true,\"request_id\":null,\"status\":null}\n");
  EXPECT_TRUE(tree(home_).empty());
}

TEST_F(LocalSetupTest, OnlyAgentsThatArePresentAreIntegrated) {
  // The bare directory is what marks an agent as present; nothing needs to be inside it.
  fs::create_directories(agent(cursor));
  EXPECT_EQ(setup_.integrateInstalledHarnesses(),
            success(JSONObject{{"clients", JSONArray{integratedBody(cursor, std::nullopt)}}}));
  EXPECT_FALSE(fs::exists(agent(codex)));
  EXPECT_FALSE(fs::exists(agent(claude)));
}

TEST_F(LocalSetupTest, AConflictForOneAgentLeavesTheOthersIntegrated) {
  fs::create_directories(agent(codex));
  fs::create_directories(agent(cursor));
  const fs::path claudeMemory = agent(claude) / "CLAUDE.md";
  // E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that the newline breaks off,
  // so the file is not UTF-8 text.
  writeBytes(claudeMemory, "caf\xE9\n");
  const std::string detail =
      claudeMemory.string() + " is not UTF-8 text; quendaline left it unchanged";

  CommandResult result = setup_.integrateInstalledHarnesses();
  // Entries follow the fixed order codex, claude, cursor, and a conflict keeps its place in the
  // list. Cursor comes after the conflict and is still integrated, which shows that the loop goes
  // on.
  EXPECT_EQ(result, success(JSONObject{{"clients", JSONArray{
                                                       integratedBody(codex, agent(codex) / "AGENTS.md"),
                                                       conflictBody(claude, detail),
                                                       integratedBody(cursor, std::nullopt),
                                                   }}}));
  EXPECT_EQ(readBytes(skill(codex)), skillText(codex));
  EXPECT_EQ(readBytes(skill(cursor)), skillText(cursor));
  EXPECT_FALSE(fs::exists(skill(claude)));
  EXPECT_EQ(readBytes(claudeMemory), "caf\xE9\n");
}

TEST_F(LocalSetupTest, EveryAgentInConflictIsStillASuccess) {
  // Writing the skill also creates .claude, which makes Claude the only agent present.
  writeBytes(skill(claude), "mine\n");
  CommandResult result = setup_.integrateInstalledHarnesses();
  EXPECT_EQ(result,
            success(JSONObject{{"clients", JSONArray{conflictBody(
                                               claude, "A non-Quendaline skill already exists at " +
                                                           skill(claude).string())}}}));
  EXPECT_EQ(readBytes(skill(claude)), "mine\n");
}

TEST_F(LocalSetupTest, MissingInstructionsEndTheWholeRun) {
  fs::create_directories(agent(codex));
  fs::remove(instructions_);
  // Unlike a conflict, this error is not turned into a list entry: without the instructions no
  // agent could be integrated, so the whole call throws.
  EXPECT_EQ(thrownCLIError([&] { setup_.integrateInstalledHarnesses(); }),
            localError("installation_incomplete",
                       "Harness instructions are missing; reinstall quendaline"));
  EXPECT_EQ(tree(home_), Files{".codex"});
}

TEST_F(LocalSetupTest, AFileSystemFailureEndsTheRunAndKeepsEarlierAgents) {
  fs::create_directories(agent(codex));
  fs::create_directories(agent(cursor));
  auto files = std::make_shared<harnesstest::FailingFileManager>();
  // Cursor comes after Codex in the run, so Codex is finished by the time this creation fails. A
  // file system error is not recorded as a conflict; it ends the call, and the finished work is
  // not undone.
  files->failingCreations.insert(skill(cursor).parent_path());
  EXPECT_THROW(setupWith(files).integrateInstalledHarnesses(), fs::filesystem_error);
  EXPECT_EQ(readBytes(skill(codex)), skillText(codex));
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), block(codex) + "\n");
}

// remove

TEST_F(LocalSetupTest, RemoveWithNothingInstalledCreatesNothing) {
  // Removing is idempotent: with nothing there it reports the same "removed" state as after real
  // work, and creates no directories on the way.
  for (HarnessClient client : HarnessClient::allCases()) {
    EXPECT_EQ(setup_.remove(client), removed(client));
  }
  EXPECT_TRUE(tree(home_).empty());
  EXPECT_EQ(setup_.remove(codex).envelope.encodedLine(),
            "{\"body\":{\"client\":\"codex\",\"path\":\"" + skill(codex).string() +
                "\",\"state\":\"removed\"},\"ok\":true,\"request_id\":null,\"status\":null}\n");
}

TEST_F(LocalSetupTest, RemoveUndoesIntegrateAndKeepsTheSkillsDirectory) {
  setup_.integrate(codex);
  EXPECT_EQ(setup_.remove(codex), removed(codex));
  // AGENTS.md held only the block, so it is deleted and not left empty. The quendaline directory
  // goes because it became empty, while skills stays, as other skills may live there.
  EXPECT_EQ(tree(home_), (Files{".codex", ".codex/skills"}));
}

TEST_F(LocalSetupTest, RemoveGivesBackThePersonsMemoryFile) {
  writeBytes(agent(claude) / "CLAUDE.md", "# Mine\n");
  setup_.integrate(claude);
  EXPECT_EQ(setup_.remove(claude), removed(claude));
  // Integrate turned the text into "# Mine\n\n" plus the block and a newline. Remove takes out the
  // separating blank line along with the block, so the file is byte for byte what it was.
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), "# Mine\n");
  EXPECT_EQ(tree(home_), (Files{".claude", ".claude/CLAUDE.md", ".claude/skills"}));
}

// ~/.claude -> dotfiles/claude and dotfiles/claude/CLAUDE.md ->
// ../shared/AGENTS.md: the kernel climbs from dotfiles/claude, so the memory
// file is ~/dotfiles/shared/AGENTS.md, and ~/shared/AGENTS.md is unrelated.
class LinkedAgentDirectoryTest : public LocalSetupTest {
 protected:
  void SetUp() override {
    // The base class must run first: it creates the home directory and the instructions file that
    // integrate needs.
    LocalSetupTest::SetUp();
    writeBytes(home_ / "dotfiles" / "shared" / "AGENTS.md", "# Shared rules\n");
    // A decoy. Collapsing ".claude/../shared" as text, without following the link, would lead
    // here, so any change to this file exposes a wrongly resolved path.
    writeBytes(home_ / "shared" / "AGENTS.md", "# Unrelated\n");
    fs::create_directories(home_ / "dotfiles" / "claude");
    // The target of a relative link is taken from the directory that holds the link, here home,
    // not from the working directory of the test.
    fs::create_directory_symlink("dotfiles/claude", agent(claude));
    fs::create_symlink("../shared/AGENTS.md", home_ / "dotfiles" / "claude" / "CLAUDE.md");
  }
  // The path as an agent sees it, through both links; results and errors name this one.
  fs::path memory() const { return agent(claude) / "CLAUDE.md"; }
  // Where the bytes really are, reached without passing a link.
  fs::path realMemory() const { return home_ / "dotfiles" / "shared" / "AGENTS.md"; }
  // Writing by renaming a new file over the link would replace the link itself; the first two
  // checks catch that. The listings catch a temporary file left in either directory.
  void expectLinksAndUnrelatedFileKept() const {
    EXPECT_TRUE(fs::is_symlink(agent(claude)));
    EXPECT_TRUE(fs::is_symlink(home_ / "dotfiles" / "claude" / "CLAUDE.md"));
    EXPECT_EQ(readBytes(home_ / "shared" / "AGENTS.md"), "# Unrelated\n");
    EXPECT_EQ(tree(home_ / "shared"), Files{"AGENTS.md"});
    EXPECT_EQ(tree(home_ / "dotfiles" / "shared"), Files{"AGENTS.md"});
  }
};

TEST_F(LinkedAgentDirectoryTest, IntegrateAndRemoveChangeTheFileTheLinksName) {
  // The result names the path through the links, not the resolved one, although the write goes to
  // the link target.
  EXPECT_EQ(setup_.integrate(claude), success(integratedBody(claude, memory())));
  EXPECT_EQ(readBytes(realMemory()), "# Shared rules\n\n" + block(claude) + "\n");
  EXPECT_EQ(readBytes(home_ / "dotfiles" / "claude" / "skills" / "quendaline" / "SKILL.md"),
            skillText(claude));
  expectLinksAndUnrelatedFileKept();

  EXPECT_EQ(setup_.remove(claude), removed(claude));
  EXPECT_EQ(readBytes(realMemory()), "# Shared rules\n");
  expectLinksAndUnrelatedFileKept();
}

TEST_F(LinkedAgentDirectoryTest, RemoveTakesALoneBlockOutOfTheTargetAndKeepsTheLink) {
  writeBytes(realMemory(), "");
  setup_.integrate(claude);
  ASSERT_EQ(readBytes(realMemory()), block(claude) + "\n");
  // A plain memory file that held only the block is deleted, but here the target stays as an empty
  // file. Deleting the path would take away the person's link or leave it dangling.
  EXPECT_EQ(setup_.remove(claude), removed(claude));
  EXPECT_EQ(readBytes(realMemory()), "");
  expectLinksAndUnrelatedFileKept();
  // remove undid integrate: the next one finds no block to replace and
  // writes a fresh one, once.
  setup_.integrate(claude);
  EXPECT_EQ(readBytes(realMemory()), block(claude) + "\n");
}

TEST_F(LinkedAgentDirectoryTest, ADanglingMemoryLinkGetsItsTargetCreated) {
  // The link now points at nothing, yet its directory still exists, so the write can create the
  // target there.
  fs::remove(realMemory());
  setup_.integrate(claude);
  EXPECT_EQ(readBytes(realMemory()), block(claude) + "\n");
  // A resolver that dropped the ".." would have created this directory.
  EXPECT_FALSE(fs::exists(home_ / "dotfiles" / "claude" / "shared"));
  setup_.remove(claude);
  // The target stays, empty, even though integrate created it; the same rule as for a target that
  // was there before.
  EXPECT_EQ(readBytes(realMemory()), "");
  expectLinksAndUnrelatedFileKept();
}

// The loop fails where the memory file is written, after the skill file.
TEST_F(LinkedAgentDirectoryTest, AMemoryLinkLoopIsAFileFailureOfTheMemoryWrite) {
  fs::remove(home_ / "dotfiles" / "claude" / "CLAUDE.md");
  // The link names itself, so opening it can never reach a file and the system reports ELOOP.
  fs::create_symlink("CLAUDE.md", home_ / "dotfiles" / "claude" / "CLAUDE.md");
  // EXPECT_THROW checks only the type; catching by hand allows the error code to be checked as
  // well.
  try {
    setup_.integrate(claude);
    ADD_FAILURE() << "a link loop was written through";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ELOOP);
  }
  // The loop did not count as a conflict during the checks beforehand, so the skill was already
  // written when the memory write failed.
  EXPECT_EQ(readBytes(home_ / "dotfiles" / "claude" / "skills" / "quendaline" / "SKILL.md"),
            skillText(claude));
  EXPECT_EQ(setup_.remove(claude), removed(claude));  // nothing to read, nothing cut
  EXPECT_FALSE(fs::exists(home_ / "dotfiles" / "claude" / "skills" / "quendaline"));
  EXPECT_TRUE(fs::is_directory(home_ / "dotfiles" / "claude" / "skills"));
  EXPECT_TRUE(fs::is_symlink(home_ / "dotfiles" / "claude" / "CLAUDE.md"));
  EXPECT_EQ(readBytes(home_ / "shared" / "AGENTS.md"), "# Unrelated\n");
  EXPECT_EQ(readBytes(realMemory()), "# Shared rules\n");
}

TEST_F(LocalSetupTest, RemoveKeepsASkillDirectoryThatHoldsOtherFiles) {
  setup_.integrate(cursor);
  // This file keeps the directory from becoming empty, so remove deletes only SKILL.md and leaves
  // the rest to the person.
  writeBytes(skill(cursor).parent_path() / "notes.md", "mine\n");
  EXPECT_EQ(setup_.remove(cursor), removed(cursor));
  EXPECT_EQ(tree(home_), (Files{".cursor", ".cursor/skills", ".cursor/skills/quendaline",
                                ".cursor/skills/quendaline/notes.md"}));
}

TEST_F(LocalSetupTest, RemoveCutsTheBlocksOfBothCodexFiles) {
  // Integrate writes to one of the two files, but the choice can change between runs as the
  // override comes and goes, so remove has to look at both.
  writeBytes(agent(codex) / "AGENTS.override.md", "O\n\n" + block(codex) + "\n");
  // Here the block sits between lines without a blank line before it: only the block and its
  // newline go, giving "A\nB\n". It is Claude's block in a Codex file, and it is cut all the same.
  writeBytes(agent(codex) / "AGENTS.md", "A\n" + block(claude) + "\nB\n");
  EXPECT_EQ(setup_.remove(codex), removed(codex));
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.override.md"), "O\n");
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), "A\nB\n");
}

TEST_F(LocalSetupTest, RemovingAForeignSkillFailsAfterTheBlocksAreCut) {
  writeBytes(agent(claude) / "CLAUDE.md", "# Mine\n\n" + block(claude) + "\n");
  writeBytes(skill(claude), "# my own skill\n");
  // Integrate refuses a foreign skill before changing anything, but remove reaches the skill last.
  // The error therefore comes with the memory file already cleaned, and that is not rolled back.
  EXPECT_EQ(thrownCLIError([&] { setup_.remove(claude); }),
            localError("integration_conflict",
                       "The skill at " + skill(claude).string() + " is not managed by quendaline"));
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), "# Mine\n");
  EXPECT_EQ(readBytes(skill(claude)), "# my own skill\n");
}

TEST_F(LocalSetupTest, ABrokenMemoryFileStopsRemoveBeforeTheSkill) {
  setup_.integrate(claude);
  // With no end marker the extent of the block is unknown, so nothing is cut. As the memory file
  // is handled first, the error also leaves the managed skill in place.
  const std::string broken = "# Mine\n<!-- quendaline:begin -->\n";
  writeBytes(agent(claude) / "CLAUDE.md", broken);
  EXPECT_EQ(thrownCLIError([&] { setup_.remove(claude); }).detail,
            (agent(claude) / "CLAUDE.md").string() +
                " has a Quendaline begin marker with no end marker; delete the partial block and rerun");
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), broken);
  EXPECT_EQ(readBytes(skill(claude)), skillText(claude));
}

TEST_F(LocalSetupTest, AnUnreadableSkillIsAFileFailureInRemove) {
  writeBytes(agent(codex) / "AGENTS.md", "A\n\n" + block(codex) + "\n");
  // The marker is present, but the text is not valid UTF-8. Integrate reports such a file as a
  // conflict, while remove raises a file system error, after the block has been cut.
  writeBytes(skill(codex), "<!-- managed by quendaline integrate -->\n\xFF\n");
  EXPECT_THROW(setup_.remove(codex), std::system_error);
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), "A\n");
  fs::remove(skill(codex));
  fs::create_directories(skill(codex));
  // A directory at the skill path fails in the same way and must not be deleted. filesystem_error
  // derives from system_error, so either type satisfies this check.
  EXPECT_THROW(setup_.remove(codex), std::system_error);
  EXPECT_TRUE(fs::is_directory(skill(codex)));
}

TEST_F(LocalSetupTest, AFailedSkillRemovalPassesUp) {
  writeBytes(agent(claude) / "CLAUDE.md", "# Mine\n\n" + block(claude) + "\n");
  setup_.integrate(cursor);
  setup_.integrate(claude);
  auto files = std::make_shared<harnesstest::FailingFileManager>();
  // Only deleting the skill file fails, so the block has been cut by then, and the error reaches
  // the caller instead of a "removed" result.
  files->failingRemovals.insert(skill(claude));
  EXPECT_THROW(setupWith(files).remove(claude), fs::filesystem_error);
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), "# Mine\n");
  EXPECT_EQ(readBytes(skill(claude)), skillText(claude));
}

TEST_F(LocalSetupTest, AFailedListingLeavesTheSkillDirectory) {
  setup_.integrate(cursor);
  auto files = std::make_shared<harnesstest::FailingFileManager>();
  // If the directory cannot be listed, it is not known to be empty, so it is kept. That is not an
  // error: the skill file is gone and the result is still "removed".
  files->failingListings.insert(skill(cursor).parent_path());
  EXPECT_EQ(setupWith(files).remove(cursor), removed(cursor));
  EXPECT_EQ(tree(home_), (Files{".cursor", ".cursor/skills", ".cursor/skills/quendaline"}));
}

TEST_F(LocalSetupTest, AFailedDirectoryRemovalPassesUp) {
  setup_.integrate(cursor);
  auto files = std::make_shared<harnesstest::FailingFileManager>();
  // Failing to list the directory is tolerated, but failing to delete it once it was found empty
  // is not. The skill file is already gone when the error is thrown.
  files->failingRemovals.insert(skill(cursor).parent_path());
  EXPECT_THROW(setupWith(files).remove(cursor), fs::filesystem_error);
  EXPECT_EQ(tree(home_), (Files{".cursor", ".cursor/skills", ".cursor/skills/quendaline"}));
}

// A FIFO, a device or a file past the bound in place of an agent's file:
// every operation answers at once, reads no further, waits on nothing and
// leaves the file as it was.

class SpecialAgentFileTest : public LocalSetupTest,
                             public testing::WithParamInterface<harnesstest::SpecialFileCase> {
 protected:
  // `action`, failing the test rather than hanging it on a FIFO at `file`.
  template <class Action>
  static void inTime(const fs::path& file, Action&& action) {
    // Opening a FIFO for reading normally waits for a writer, so a plain call could stall forever.
    // The first callable is there to end such a wait; the second is the work being timed.
    testsupport::endingInTime([&] { testsupport::releaseFIFO(file); }, action);
  }
};

TEST_P(SpecialAgentFileTest, AsTheMemoryFileBlocksIntegrateAndRemove) {
  const fs::path memory = agent(claude) / "CLAUDE.md";
  GetParam().make(memory);
  // Compared afterwards in place of the contents, because reading a FIFO or an endless device back
  // would itself hang.
  const auto before = harnesstest::identity(memory);
  const CLIError conflict = localError(
      "integration_conflict", memory.string() + " is not UTF-8 text; quendaline left it unchanged");
  // The time guard sits inside the error capture, so an exception from the action has to pass
  // through the guard to be seen here.
  EXPECT_EQ(thrownCLIError([&] { inTime(memory, [&] { setup_.integrate(claude); }); }), conflict);
  EXPECT_FALSE(fs::exists(agent(claude) / "skills"));  // nothing written
  EXPECT_EQ(thrownCLIError([&] { inTime(memory, [&] { setup_.remove(claude); }); }), conflict);
  EXPECT_EQ(harnesstest::identity(memory), before);
}

TEST_P(SpecialAgentFileTest, AsTheCodexOverrideIsPassedOverWhenChoosing) {
  const fs::path override = agent(codex) / "AGENTS.override.md";
  GetParam().make(override);
  const auto before = harnesstest::identity(override);
  writeBytes(agent(codex) / "AGENTS.md", "# Agents\n");
  inTime(override, [&] {
    // The same kind of file that blocks Claude's only memory file merely rules out the override
    // here, as AGENTS.md can take the block.
    EXPECT_EQ(setup_.integrate(codex), success(integratedBody(codex, agent(codex) / "AGENTS.md")));
  });
  EXPECT_EQ(readBytes(agent(codex) / "AGENTS.md"), "# Agents\n\n" + block(codex) + "\n");
  EXPECT_EQ(harnesstest::identity(override), before);
}

TEST_P(SpecialAgentFileTest, AsTheSkillFileIsNoManagedSkill) {
  GetParam().make(skill(claude));
  const auto before = harnesstest::identity(skill(claude));
  // The block is already in place, so the two calls can be told apart: integrate stops at the
  // skill and leaves it, while remove cuts it before it stops at the skill.
  writeBytes(agent(claude) / "CLAUDE.md", "# Mine\n\n" + block(claude) + "\n");
  EXPECT_EQ(thrownCLIError([&] { inTime(skill(claude), [&] { setup_.integrate(claude); }); }),
            localError("integration_conflict",
                       "A non-Quendaline skill already exists at " + skill(claude).string()));
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), "# Mine\n\n" + block(claude) + "\n");
  // These files are refused as not managed, a conflict, and not as the file system error that
  // remove gives for a directory or for text that is not UTF-8.
  EXPECT_EQ(thrownCLIError([&] { inTime(skill(claude), [&] { setup_.remove(claude); }); }),
            localError("integration_conflict",
                       "The skill at " + skill(claude).string() + " is not managed by quendaline"));
  EXPECT_EQ(readBytes(agent(claude) / "CLAUDE.md"), "# Mine\n");  // cut before the skill
  EXPECT_EQ(harnesstest::identity(skill(claude)), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialAgentFileTest, harnesstest::specialFiles,
                         harnesstest::specialFileName);

// version

TEST_F(LocalSetupTest, VersionReadsTheTwoTextsAndIgnoresOtherKeys) {
  // "build" is a number, which shows that a key of another type does no harm as long as the two
  // required ones are text.
  writeBytes(versionFile_,
             R"({"channel": "stable", "version": "1.0.1", "build": 7,
                 "source_revision": "0123456789abcdef0123456789abcdef01234567"})");
  CommandResult result = setup_.version();
  EXPECT_EQ(result, success(JSONObject{{"source_revision", "0123456789abcdef0123456789abcdef01234567"},
                                       {"version", "1.0.1"}}));
  EXPECT_EQ(result.envelope.encodedLine(),
            "{\"body\":{\"source_revision\":\"0123456789abcdef0123456789abcdef01234567\","
            "\"version\":\"1.0.1\"},\"ok\":true,\"request_id\":null,\"status\":null}\n");
}

TEST_F(LocalSetupTest, MissingVersionMetadata) {
  const CLIError missing =
      localError("installation_incomplete", "Version metadata is missing; reinstall quendaline");
  EXPECT_EQ(thrownCLIError([&] { setup_.version(); }), missing);
  // A directory at the path gives the same answer as no file at all.
  fs::create_directories(versionFile_);
  EXPECT_EQ(thrownCLIError([&] { setup_.version(); }), missing);
}

TEST_F(LocalSetupTest, VersionMetadataThatIsNoRegularFileIsMissing) {
  const CLIError missing =
      localError("installation_incomplete", "Version metadata is missing; reinstall quendaline");
  // /dev/null ends at once and /dev/zero never does, yet both give the same error as a FIFO:
  // "missing", not the "invalid" that unparsable contents get. What kind of file it is decides,
  // before the contents count.
  for (auto make : {harnesstest::makeFIFO, harnesstest::linkToDevZero, harnesstest::linkToDevNull}) {
    make(versionFile_);
    EXPECT_EQ(thrownCLIError([&] {
                testsupport::endingInTime([&] { testsupport::releaseFIFO(versionFile_); },
                                          [&] { setup_.version(); });
              }),
              missing);
    // Frees the path for the next case. For a link this deletes the link, not the device it points
    // to.
    fs::remove(versionFile_);
  }
}

// Metadata padded with spaces: valid JSON up to the bound, and refused unread past it.
TEST_F(LocalSetupTest, VersionMetadataPastTheBoundIsInvalid) {
  const std::string metadata = R"({"version": "1.0.1", "source_revision": "abc"})";
  // The metadata is 46 bytes, so largestFile - 46 spaces bring the file to exactly largestFile
  // bytes, the largest size still accepted. JSON allows the trailing spaces.
  writeBytes(versionFile_,
             metadata + std::string(Access::largestFile - metadata.size(), ' '));
  EXPECT_EQ(setup_.version(),
            success(JSONObject{{"source_revision", "abc"}, {"version", "1.0.1"}}));
  // One space more. The JSON is just as valid, so size alone causes the refusal, and it is
  // reported as invalid, not as missing.
  writeBytes(versionFile_,
             metadata + std::string(Access::largestFile + 1 - metadata.size(), ' '));
  EXPECT_EQ(thrownCLIError([&] { setup_.version(); }),
            localError("installation_incomplete",
                       "Version metadata is invalid; reinstall quendaline"));
}

class InvalidVersionTest : public LocalSetupTest, public testing::WithParamInterface<std::string> {};

TEST_P(InvalidVersionTest, FailsAsInvalid) {
  writeBytes(versionFile_, GetParam());
  EXPECT_EQ(thrownCLIError([&] { setup_.version(); }),
            localError("installation_incomplete",
                       "Version metadata is invalid; reinstall quendaline"));
}

// Both keys must be present and be strings inside a top-level object; a number or null is not
// converted. The last case has both values but no closing brace, so a partly parsed document is
// not accepted either.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidVersionTest,
                         testing::Values(R"({"version": 1, "source_revision": "abc"})",
                                         R"({"version": "1.0.1", "source_revision": null})",
                                         R"({"version": "1.0.1"})", R"({"source_revision": "abc"})",
                                         R"(["1.0.1", "abc"])", R"("1.0.1")", "", "version=1.0.1",
                                         R"({"version": "1.0.1", "source_revision": "abc")"));

}  // namespace
}  // namespace quendaline
