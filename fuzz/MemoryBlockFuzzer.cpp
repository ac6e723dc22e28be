// The managed memory block added to and cut from a memory file holding the
// fuzz bytes. A file without a block (no begin marker at the start of a
// line; the text further into a line is only quoted) comes back as it was
// (with a final line feed), or is deleted when it held only blanks; a file
// the setup must not touch (not UTF-8, a begin marker without an end marker)
// stays unchanged.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "FileSystem.h"
#include "FuzzSupport.h"
#include "support/LocalSetupTestAccess.h"

namespace quendaline::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path directory = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("quendaline-memory-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return directory;
}

// Runs `action`; true when it threw the integration conflict that leaves the
// file unchanged, false when it went through. Anything else traps.
template <class Action>
bool conflicted(Action&& action) {
  try {
    action();
    return false;
  } catch (const CLIError& error) {
    require(error.code == "integration_conflict");
    require(error.exitCode == 2 && !error.status && !error.requestID);
    return true;
  } catch (...) {
    __builtin_trap();
  }
}

// Whether a begin marker starts a line of the text, found here line by line.
bool beginsALine(std::string_view text, std::string_view marker) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (text.substr(start, end - start).starts_with(marker)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  const std::string original(bytesOf(data, size));
  const fs::path file = scratch() / "CLAUDE.md";
  const LocalSetup setup(scratch(), scratch() / "instructions.md", scratch() / "version.json",
                         FileManager::standard());
  writeFileAtomically(file, original);

  std::string added;
  if (conflicted([&] { added = LocalSetupTestAccess::withMemoryBlock(setup, file, HarnessClient::claude); })) {
    // Only text that is not UTF-8 or a begin marker at a line's start stops it.
    require(!isValidUTF8(original) ||
            beginsALine(original, LocalSetupTestAccess::memoryBlockBegin));
    require(readFile(file) == original);
    require(conflicted([&] { LocalSetupTestAccess::removeMemoryBlock(setup, file); }));
    require(readFile(file) == original);
    return 0;
  }
  const bool hadBlock = beginsALine(original, LocalSetupTestAccess::memoryBlockBegin);
  const std::string block = LocalSetupTestAccess::memoryBlock(HarnessClient::claude);
  if (!hadBlock) {
    std::string expected = original.empty()
                               ? block + "\n"
                               : original + (original.ends_with('\n') ? "" : "\n") + "\n" + block + "\n";
    require(added == expected);
  }
  writeFileAtomically(file, added);
  require(!conflicted([&] { LocalSetupTestAccess::removeMemoryBlock(setup, file); }));
  if (!hadBlock) {
    if (trimmingBlanks(original).empty()) {
      require(!fs::exists(file));
    } else {
      require(readFile(file) == (original.ends_with('\n') ? original : original + "\n"));
    }
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  return 0;
}
