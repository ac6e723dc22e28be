/*
 * Forwards each call to the LocalSetup member of the same name and adds no logic, so a test sees
 * what the class itself computes. Operations on an instance take the setup as their first
 * argument; the others go straight to the class. A changed signature in LocalSetup has to be
 * followed here.
 */
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness-setup/LocalSetup.h"

namespace quendaline {

// Reaches the private texts and memory-file operations of LocalSetup, so
// that tests can check them byte for byte.
struct LocalSetupTestAccess {
  using TextRange = LocalSetup::TextRange;

  // Taken from LocalSetup instead of being written out again, so a changed value reaches the tests
  // without an edit here.
  static constexpr std::string_view marker = LocalSetup::marker;
  static constexpr std::string_view memoryBlockBegin = LocalSetup::memoryBlockBegin;
  static constexpr std::string_view memoryBlockEnd = LocalSetup::memoryBlockEnd;
  static constexpr std::size_t largestFile = LocalSetup::largestFile;

  static std::string adapter(const LocalSetup& setup, HarnessClient client) {
    return setup.adapter(client);
  }
  static std::string memoryBlock(HarnessClient client) { return LocalSetup::memoryBlock(client); }
  static std::optional<std::string> existingText(const LocalSetup& setup,
                                                 const std::filesystem::path& file) {
    return setup.existingText(file);
  }
  // Needs no setup object: the text to search is handed in, so a test can try a text without
  // building a LocalSetup.
  static std::optional<TextRange> memoryBlockRange(std::string_view text,
                                                   const std::filesystem::path& file) {
    return LocalSetup::memoryBlockRange(text, file);
  }
  static std::string withMemoryBlock(const LocalSetup& setup, const std::filesystem::path& file,
                                     HarnessClient client) {
    return setup.withMemoryBlock(file, client);
  }
  // Gives no text back, unlike withMemoryBlock.
  static void removeMemoryBlock(const LocalSetup& setup, const std::filesystem::path& file) {
    setup.removeMemoryBlock(file);
  }
  static std::vector<std::filesystem::path> memoryInstructionCandidates(const LocalSetup& setup,
                                                                        HarnessClient client) {
    return setup.memoryInstructionCandidates(client);
  }
  static std::optional<std::filesystem::path> memoryInstructionsURL(const LocalSetup& setup,
                                                                    HarnessClient client) {
    return setup.memoryInstructionsURL(client);
  }
};

}  // namespace quendaline
