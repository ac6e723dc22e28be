#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FileSystem.h"
#include "command-line/HarnessClient.h"
#include "harness-setup/FileManager.h"
#include "values/CommandResult.h"

namespace quendaline {

struct LocalSetupTestAccess;

// Installs, refreshes and removes the integration of each coding agent under
// a home directory: a managed skill file per agent and, for Codex and Claude
// Code, a managed block in the agent's own memory file. No command of this
// platform calls it; it serves a host that sets up the agents.
//
// Every operation returns a successful result (ok true, no status or request
// id, exit code 0, an object body) or throws: CLIError (exit code 2) for the
// states it recognises, std::system_error from the file operations as they
// are. Files are only ever replaced whole and atomically.
struct LocalSetup {
  LocalSetup(std::filesystem::path homeDirectory, std::filesystem::path instructionsURL,
             std::filesystem::path versionURL, std::shared_ptr<FileManager> fileManager)
      : homeDirectory(std::move(homeDirectory)),
        instructionsURL(std::move(instructionsURL)),
        versionURL(std::move(versionURL)),
        fileManager(std::move(fileManager)) {}

  // Holds the agent directories .codex, .claude and .cursor.
  std::filesystem::path homeDirectory;
  // The canonical agent instructions; must exist for `integrate`, and every
  // skill file names this path.
  std::filesystem::path instructionsURL;
  // The installed version metadata, read by `version`.
  std::filesystem::path versionURL;
  // Every existence test, directory creation, listing and removal. Copies of
  // a LocalSetup share it.
  std::shared_ptr<FileManager> fileManager;

  // The standard installed locations a host may pass; no operation reads them.
  static const std::filesystem::path& installedInstructions();  // .../agent-instructions.md
  static const std::filesystem::path& installedVersion();       // .../version.json

  // Writes the skill file and, where the agent has one, the memory block.
  // Every check comes before the first write. Body {"client", "path",
  // "state": "integrated"} plus "instructions_path" when a memory file was
  // written.
  CommandResult integrate(HarnessClient client) const;
  // `integrate` for each agent whose directory exists, in case order. A
  // conflict becomes an entry of the list; any other failure ends the run.
  // Body {"clients": [...]}.
  CommandResult integrateInstalledHarnesses() const;
  // Cuts the memory blocks, then deletes a managed skill file and its
  // directory when that is left empty. Body {"client", "path", "state":
  // "removed"}, also when nothing was installed.
  CommandResult remove(HarnessClient client) const;
  // The installed metadata: body {"source_revision", "version"}.
  CommandResult version() const;

 private:
  friend struct LocalSetupTestAccess;

  // Byte offsets into a text, end exclusive.
  struct TextRange {
    std::size_t lowerBound;
    std::size_t upperBound;
    friend bool operator==(const TextRange&, const TextRange&) = default;
  };

  // A skill file is managed by this program exactly when it holds this text.
  static constexpr std::string_view marker = "<!-- managed by quendaline integrate -->";
  // The begin line goes on after this text up to its own "-->".
  static constexpr std::string_view memoryBlockBegin = "<!-- quendaline:begin";
  static constexpr std::string_view memoryBlockEnd = "<!-- quendaline:end -->";

  // Instruction, skill and version files hold a few KiB. Reading one stops
  // past this bound, far above any real one, so that a huge file or a
  // device linked in its place cannot exhaust memory.
  static constexpr std::size_t largestFile = 4 * 1024 * 1024;
  // Every file these operations read: within `largestFile`, and only when it
  // is a regular file, opened without blocking, so that a FIFO never makes
  // an operation wait.
  static FileRead readSetupFile(const std::filesystem::path& file);

  std::filesystem::path agentDirectory(HarnessClient client) const;
  std::filesystem::path skillFile(HarnessClient client) const;
  // The memory files that may carry the block, most specific first.
  std::vector<std::filesystem::path> memoryInstructionCandidates(HarnessClient client) const;
  // The first candidate with text other than blanks, else the last one
  // (created when written); nothing for an agent without memory files.
  std::optional<std::filesystem::path> memoryInstructionsURL(HarnessClient client) const;

  // The whole skill file, naming `instructionsURL`; ends with one line feed.
  std::string adapter(HarnessClient client) const;
  // The block, without a line break after its end marker.
  static std::string memoryBlock(HarnessClient client);

  // The file's text, nothing when nothing exists at its path. Anything that
  // cannot be read as UTF-8 (a directory, FIFO or device too, or a file past
  // `largestFile`) is an integration conflict.
  std::optional<std::string> existingText(const std::filesystem::path& file) const;
  // The first block of the text: from the first begin marker that starts a
  // line (at the text's start or after a line feed) to the first end marker
  // after it. Such a begin marker without an end marker after it is a
  // conflict; the begin text further into a line is no marker at all.
  // `file` names the file in the error.
  static std::optional<TextRange> memoryBlockRange(std::string_view text,
                                                   const std::filesystem::path& file);
  // The file's new text with the block replaced or appended. Writes nothing.
  std::string withMemoryBlock(const std::filesystem::path& file, HarnessClient client) const;
  // Cuts the block and rewrites the file atomically, or deletes the file
  // when only blanks are left. A file without a block is left alone. A
  // symbolic link is never deleted: the file it names is rewritten, even
  // with blanks only.
  void removeMemoryBlock(const std::filesystem::path& file) const;
};

}  // namespace quendaline
