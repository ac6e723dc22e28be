/*
 * Puts an agent's skill file and memory block in place, takes them out again, and reads the
 * installed version metadata. Paths all derive from the home directory and the client's raw value.
 * Integration settles both texts and every conflict before it touches the disk, whereas removal
 * cuts memory blocks first and judges the skill file afterwards. The marker text inside a skill
 * file is the sole record of ownership; no other state is kept between runs.
 */
#include "harness-setup/LocalSetup.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "FileSystem.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/JSONValue.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;

CLIError localError(std::string code, std::string detail) {
  return CLIError(std::move(code), std::move(detail), ExitCode::localFailure, std::nullopt,
                  std::nullopt);
}

CommandResult success(JSONObject body) {
  return CommandResult{OutputEnvelope{true, std::nullopt, std::nullopt, JSONValue(std::move(body))},
                       ExitCode::success};
}

// The text of a file read whole; a file that could not be read or is not
// UTF-8 is a failure of the file itself, reported like any other file
// operation.
std::string readText(const fs::path& file, FileRead read) {
  if (read.outcome != FileRead::Outcome::read) {
    // An outcome other than read may carry no errno. EIO stands in then, because a system_error
    // with code 0 would describe itself as success.
    throw std::system_error(read.error != 0 ? read.error : EIO, std::generic_category(),
                            "could not read " + file.string());
  }
  if (!isValidUTF8(read.bytes)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            file.string() + " is not UTF-8 text");
  }
  return std::move(read.bytes);
}

}  // namespace

const fs::path& LocalSetup::installedInstructions() {
  static const fs::path location("/usr/local/share/quendaline/agent-instructions.md");
  return location;
}

const fs::path& LocalSetup::installedVersion() {
  static const fs::path location("/usr/local/share/quendaline/version.json");
  return location;
}

FileRead LocalSetup::readSetupFile(const fs::path& file) {
  return readFile(file, ReadLimits{.maximumBytes = largestFile, .regularFilesOnly = true});
}

// The raw value doubles as the directory name, so codex gives homeDirectory/.codex.
fs::path LocalSetup::agentDirectory(HarnessClient client) const {
  std::string name = ".";
  name += client.rawValue();
  return homeDirectory / name;
}

fs::path LocalSetup::skillFile(HarnessClient client) const {
  return agentDirectory(client) / "skills" / "quendaline" / "SKILL.md";
}

std::vector<fs::path> LocalSetup::memoryInstructionCandidates(HarnessClient client) const {
  const fs::path directory = agentDirectory(client);
  switch (client.value()) {
    // Order matters to memoryInstructionsURL: the override file wins only when it has text, and
    // AGENTS.md, being last, is the one created when neither has any.
    case HarnessClient::codex: return {directory / "AGENTS.override.md", directory / "AGENTS.md"};
    case HarnessClient::claude: return {directory / "CLAUDE.md"};
    case HarnessClient::cursor: return {};
  }
  return {};
}

std::optional<fs::path> LocalSetup::memoryInstructionsURL(HarnessClient client) const {
  std::vector<fs::path> candidates = memoryInstructionCandidates(client);
  if (candidates.empty()) return std::nullopt;
  for (const fs::path& candidate : candidates) {
    FileRead bytes = readSetupFile(candidate);
    // An unreadable candidate is passed over, not reported. If it ends up as the fallback and
    // exists, withMemoryBlock raises the conflict.
    if (bytes.outcome != FileRead::Outcome::read) continue;
    // Only the choice is made here; a byte-order mark alone is no text.
    std::optional<std::string> text = decodeUTF8(bytes.bytes);
    if (text && !trimmingBlanks(*text).empty()) return candidate;
  }
  return std::move(candidates.back());
}

CommandResult LocalSetup::integrate(HarnessClient client) const {
  if (!fileManager->exists(instructionsURL)) {
    throw localError("installation_incomplete",
                     "Harness instructions are missing; reinstall quendaline");
  }
  const std::string skillText = adapter(client);
  const fs::path skill = skillFile(client);
  if (fileManager->exists(skill)) {
    FileRead existing = readSetupFile(skill);
    // The marker may stand anywhere in the file. A file that has it is rewritten whole below, so
    // hand edits to a managed skill are lost on the next run.
    if (existing.outcome != FileRead::Outcome::read || !isValidUTF8(existing.bytes) ||
        existing.bytes.find(marker) == std::string::npos) {
      throw localError("integration_conflict",
                       "A non-Quendaline skill already exists at " + skill.string());
    }
  }
  const std::optional<fs::path> memoryFile = memoryInstructionsURL(client);
  std::string memoryText;
  // Can throw for text that is not UTF-8 or for a begin marker without an end, so it has to run
  // before the skill file is written.
  if (memoryFile) memoryText = withMemoryBlock(*memoryFile, client);

  // Every check is done; from here on failures leave what was written.
  fileManager->createDirectories(skill.parent_path());
  writeFileAtomically(skill, skillText);
  JSONObject body{{"client", client.rawValue()}, {"path", skill.string()}, {"state", "integrated"}};
  if (memoryFile) {
    // The memory file sits directly in the agent directory, which exists by now as an ancestor of
    // the skill directory. Should this write fail, the skill already written carries the marker,
    // so a rerun accepts it.
    writeFileAtomically(*memoryFile, memoryText);
    body.set("instructions_path", memoryFile->string());
  }
  return success(std::move(body));
}

CommandResult LocalSetup::integrateInstalledHarnesses() const {
  JSONArray clients;
  for (HarnessClient client : HarnessClient::allCases()) {
    // integrate would create the directory itself, so this test is what keeps agents that are not
    // set up from gaining one.
    if (!fileManager->exists(agentDirectory(client))) continue;
    try {
      clients.push_back(std::move(integrate(client).envelope.body));
    } catch (const CLIError& error) {
      // Another code, such as installation_incomplete, ends the run, and agents handled earlier
      // stay integrated.
      if (error.code != "integration_conflict") throw;
      clients.push_back(JSONObject{{"client", client.rawValue()},
                                   {"detail", error.detail},
                                   {"path", skillFile(client).string()},
                                   {"state", "conflict"}});
    }
  }
  return success(JSONObject{{"clients", std::move(clients)}});
}

CommandResult LocalSetup::remove(HarnessClient client) const {
  // Visits every candidate, not just the one memoryInstructionsURL would pick now: a block written
  // to AGENTS.md must still be found after AGENTS.override.md has gained text.
  for (const fs::path& candidate : memoryInstructionCandidates(client)) removeMemoryBlock(candidate);
  const fs::path skill = skillFile(client);
  if (fileManager->exists(skill)) {
    const CLIError foreign = localError(
        "integration_conflict", "The skill at " + skill.string() + " is not managed by quendaline");
    FileRead read = readSetupFile(skill);
    // A FIFO, a device or a file past the bound is no skill this program wrote.
    if (read.outcome == FileRead::Outcome::notRegular ||
        read.outcome == FileRead::Outcome::tooLarge) {
      throw foreign;
    }
    // Other read failures and invalid UTF-8 leave here as std::system_error, while integrate calls
    // the same states a conflict.
    if (readText(skill, std::move(read)).find(marker) == std::string::npos) throw foreign;
    fileManager->removeItem(skill);
    // Only an emptied skill directory goes; D/skills and D always stay.
    const fs::path directory = skill.parent_path();
    bool empty = false;
    try {
      empty = fileManager->contentsOfDirectory(directory).empty();
    } catch (const std::system_error&) {
      // Left in place when it cannot be listed.
    }
    // An entry added since the listing makes this removal throw instead of being deleted along
    // with the directory.
    if (empty) fileManager->removeItem(directory);
  }
  return success(
      JSONObject{{"client", client.rawValue()}, {"path", skill.string()}, {"state", "removed"}});
}

CommandResult LocalSetup::version() const {
  const CLIError invalid =
      localError("installation_incomplete", "Version metadata is invalid; reinstall quendaline");
  FileRead bytes = readSetupFile(versionURL);
  // A file past the bound is there, but it is not the metadata installed.
  if (bytes.outcome == FileRead::Outcome::tooLarge) throw invalid;
  // The remaining outcomes, a path that is not a regular file included, are all reported as
  // missing metadata.
  if (bytes.outcome != FileRead::Outcome::read) {
    throw localError("installation_incomplete", "Version metadata is missing; reinstall quendaline");
  }
  JSONValue metadata;
  try {
    metadata = JSONValue::decode(bytes.bytes);
  } catch (const JSONDecodingError&) {
    throw invalid;
  }
  const JSONObject* object = metadata.object();
  if (object == nullptr) throw invalid;
  const JSONValue* version = object->find("version");
  const JSONValue* sourceRevision = object->find("source_revision");
  // The null tests come first because the string tests dereference both pointers. A number is
  // refused, so {"version": 3} is invalid, while additional keys are ignored and left out of the
  // result.
  if (version == nullptr || sourceRevision == nullptr || !version->string() ||
      !sourceRevision->string()) {
    throw invalid;
  }
  return success(JSONObject{{"source_revision", *sourceRevision->string()},
                            {"version", *version->string()}});
}

}  // namespace quendaline
