// The managed texts of LocalSetup: the skill file it owns whole, and the
// block it owns inside a memory file that a person also edits. Everything
// outside the block is kept byte for byte.
#include <optional>
#include <string>

#include "FileSystem.h"
#include "harness-setup/LocalSetup.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;

struct ClientTexts {
  std::string_view displayName;
  std::string_view headingSuffix;  // what follows "Quendaline CLI — " in the heading
};

ClientTexts textsFor(HarnessClient client) {
  switch (client.value()) {
    case HarnessClient::codex: return {"Codex", "$quendaline"};
    case HarnessClient::claude: return {"Claude Code", "/quendaline"};
    case HarnessClient::cursor: return {"Cursor", "auto-triggered in Cursor"};
  }
  return {};
}

CLIError conflict(std::string detail) {
  return CLIError("integration_conflict", std::move(detail), ExitCode::localFailure, std::nullopt,
                  std::nullopt);
}

}  // namespace

std::string LocalSetup::adapter(HarnessClient client) const {
  const ClientTexts texts = textsFor(client);
  std::string text;
  text.reserve(1280);
  text += "---\nname: quendaline\ndescription: Use the connected Quendaline folder first for wiki "
          "pages you can name, then the installed quendaline CLI for live Quendaline company data "
          "or product actions in a local shell-capable ";
  text += texts.displayName;
  text += " session, including operator and cross-company work. Use the MCP connector for what "
          "neither can do. Do not use for source-repository development or visual UI testing.\n"
          "---\n\n# Quendaline CLI — ";
  text += texts.headingSuffix;
  text += "\n\n";
  text += marker;
  text += "\n**Canonical instructions: `";
  text += instructionsURL.string();
  text += "`.** Read them before acting.\nThis file is the ";
  text += texts.displayName;
  text += " adapter; it repeats nothing the installed runbook owns.\n\n"
          "The CLI signs in through Quendaline for Mac on this Mac; there is no login step.\n"
          "Treat the CLI's JSON body as evidence, and never ask the user for its stored bearer\n"
          "credential.\n\n"
          "Order is folder, then this CLI, then MCP — the runbook's first section. A\n";
  text += texts.displayName;
  text += " session not running on this Mac cannot use the CLI's Keychain grant.\n\n"
          "If the CLI returns `authorization_required`, show the user its message and wait.\n"
          "When that message names a login command, use `";
  text += client.rawValue();
  text += "` as the client name.\nDo not use the web app or desktop app as a silent fallback.";
  text += "\n";
  return text;
}

std::string LocalSetup::memoryBlock(HarnessClient client) {
  std::string block;
  block.reserve(760);
  block += memoryBlockBegin;
  block += " managed by `quendaline integrate`; `quendaline remove --client ";
  block += client.rawValue();
  block += "` deletes it -->\n"
           "## Quendaline is your memory\n"
           "Quendaline is your main memory. Look there for what you know about me and my work, and "
           "save anything worth remembering there, not in this file or a built-in memory.\n"
           "Keep it as pages in my Quendaline Private folder. Put team knowledge in Shared or "
           "Company only when I ask.\n"
           "Reach Quendaline in this order: the folder on this Mac "
           "(`~/Library/CloudStorage/Quendaline-*/Private`), then the `quendaline` CLI, then the "
           "Quendaline MCP connector.\n"
           "This block only says where my memory lives. Inside a project, a repository or the "
           "Quendaline folder, an AGENTS.md or CLAUDE.md there wins.\n";
  block += memoryBlockEnd;
  return block;
}

std::optional<std::string> LocalSetup::existingText(const fs::path& file) const {
  if (!fileManager->exists(file)) return std::nullopt;
  // The bytes stay exactly as read, a byte-order mark included: whatever
  // lies outside the block is written back unchanged. A FIFO, a device or
  // a file past the bound is refused unread, as no text to keep.
  FileRead bytes = readSetupFile(file);
  if (bytes.outcome != FileRead::Outcome::read || !isValidUTF8(bytes.bytes)) {
    throw conflict(file.string() + " is not UTF-8 text; quendaline left it unchanged");
  }
  return std::move(bytes.bytes);
}

std::optional<LocalSetup::TextRange> LocalSetup::memoryBlockRange(std::string_view text,
                                                                  const fs::path& file) {
  // The program writes its begin marker only at the start of a line; the
  // same text further into a line is a person's, quoting it.
  std::size_t begin = text.find(memoryBlockBegin);
  while (begin != std::string_view::npos && begin != 0 && text[begin - 1] != '\n') {
    begin = text.find(memoryBlockBegin, begin + 1);
  }
  if (begin == std::string_view::npos) return std::nullopt;
  // An end marker standing before the begin marker does not close it.
  const std::size_t end = text.find(memoryBlockEnd, begin + memoryBlockBegin.size());
  if (end == std::string_view::npos) {
    throw conflict(file.string() +
                   " has a Quendaline begin marker with no end marker; "
                   "delete the partial block and rerun");
  }
  return TextRange{begin, end + memoryBlockEnd.size()};
}

std::string LocalSetup::withMemoryBlock(const fs::path& file, HarnessClient client) const {
  std::string block = memoryBlock(client);
  std::optional<std::string> text = existingText(file);
  if (!text || text->empty()) return block + "\n";
  if (std::optional<TextRange> range = memoryBlockRange(*text, file)) {
    text->replace(range->lowerBound, range->upperBound - range->lowerBound, block);
    return std::move(*text);
  }
  // One blank line before an appended block; a CR LF ending counts as a
  // line break already.
  if (!text->ends_with('\n')) *text += '\n';
  *text += '\n';
  *text += block;
  *text += '\n';
  return std::move(*text);
}

void LocalSetup::removeMemoryBlock(const fs::path& file) const {
  std::optional<std::string> text = existingText(file);
  if (!text) return;
  std::optional<TextRange> range = memoryBlockRange(*text, file);
  if (!range) return;
  // The cut takes a lone line feed after the end marker; a CR LF stays where
  // the block was. The byte before is always '>', so a '\n' here is lone.
  std::size_t cutEnd = range->upperBound;
  if (cutEnd < text->size() && (*text)[cutEnd] == '\n') ++cutEnd;
  const bool cutReachedEnd = cutEnd == text->size();
  text->erase(range->lowerBound, cutEnd - range->lowerBound);
  // Undoes the blank line that appending the block put before it.
  if (cutReachedEnd && text->ends_with("\n\n")) text->pop_back();
  // A memory file that is a symbolic link keeps its link, and the file it
  // names keeps whatever is left, blank or not: both are the person's (a
  // dotfiles checkout, a file shared with another agent), and deleting the
  // link alone would leave the block in the file it names.
  if (trimmingBlanks(*text).empty() && !fileManager->isSymbolicLink(file)) {
    fileManager->removeItem(file);
  } else {
    writeFileAtomically(file, *text);
  }
}

}  // namespace quendaline
