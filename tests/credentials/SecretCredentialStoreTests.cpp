/*
 * Exercises a store that takes its token from a file path, from a text given at construction, or
 * from neither. Construction settles the source and the kind; reading, decoding, the size limit,
 * trimming and the format check show their results at load. A load is turned into an Outcome
 * value, so success and failure are compared in the same way. One table of token texts serves both
 * sources, with extra rows for files. Large files, an endless device and a pipe pin down how far
 * reading goes.
 */
#include "credentials/SecretCredentialStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "BuildSettings.h"
#include "FileSystem.h"
#include "support/PipeFeed.h"
#include "support/TemporaryDirectory.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryDirectory;

const std::string prefix(buildSettings::serviceTokenPrefix);

CLIError localError(const char* code, const char* detail) {
  return CLIError(code, detail, ExitCode::localFailure, std::nullopt, std::nullopt);
}
const CLIError malformed = localError(
    "authorization_invalid",
    "The secret must contain one existing employee API key or OAuth grant. Replace it through "
    "your secret mechanism.");
const CLIError notUTF8 = localError("authorization_invalid",
                                    "The credential file must contain one UTF-8 employee token");
const CLIError unreadable = localError(
    "credential_read_failed",
    "The credential file could not be read. Check the secret mount and its permissions.");

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The token, or the error that loading it gave.
struct Outcome {
  std::optional<std::string> token;
  std::optional<CLIError> error;
  // Compares both fields, so an expected error has to match in full and not just in its code. An
  // Outcome with both fields empty stands for a load that found no source.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (outcome.error) return out << outcome.error->code << ": " << outcome.error->detail;
    return out << (outcome.token ? "\"" + *outcome.token + "\"" : "no token");
  }
};

// Only CLIError becomes an Outcome. Any other exception leaves the helper and fails the test that
// called it.
Outcome loading(SecretCredentialStore& store) {
  try {
    return {store.load(), std::nullopt};
  } catch (const CLIError& error) {
    return {std::nullopt, error};
  }
}

Outcome accepted(std::string token) { return {std::move(token), std::nullopt}; }
Outcome refused(const CLIError& error) { return {std::nullopt, error}; }

TEST(SecretCredentialStoreTest, RefusesTwoSources) {
  // EXPECT_THROW checks just the type, so the inner catch compares the whole error and then
  // rethrows it for the outer check. Two empty texts are enough for the conflict, because both
  // sources are present.
  EXPECT_THROW(
      {
        try {
          SecretCredentialStore("", "", CredentialKind::apiKey);
        } catch (const CLIError& error) {
          EXPECT_EQ(error,
                    localError("credential_source_conflict",
                               "Supply either a credential file or QUENDALINE_TOKEN, not both"));
          throw;
        }
      },
      CLIError);
}

TEST(SecretCredentialStoreTest, KeepsItsFieldsAndIsExternallyManaged) {
  // The surrounding blanks must survive in the path, as in the token below: construction neither
  // trims nor validates.
  SecretCredentialStore file(" /run/secret ", std::nullopt, CredentialKind::oauth);
  EXPECT_EQ(file.file(), " /run/secret ");
  EXPECT_EQ(file.token(), std::nullopt);
  EXPECT_EQ(file.kind(), CredentialKind::oauth);
  EXPECT_TRUE(file.isExternallyManaged());
  SecretCredentialStore token(std::nullopt, " not checked ", CredentialKind::apiKey);
  EXPECT_EQ(token.token(), " not checked ");
  EXPECT_EQ(token.kind(), CredentialKind::apiKey);
  EXPECT_TRUE(token.isExternallyManaged());
}

TEST(SecretCredentialStoreTest, NoSourceGivesNoToken) {
  SecretCredentialStore store(std::nullopt, std::nullopt, CredentialKind::apiKey);
  EXPECT_EQ(loading(store), (Outcome{}));
}

struct TokenCase {
  std::string text;
  Outcome outcome;
};

// The row with the invalid byte must stay last, because ChecksTheFileText removes it with
// pop_back. A row added after it would be dropped in its place, and the file test would then
// expect the wrong error. The accepted rows show the form: the prefix, then at least one letter,
// digit, underscore or hyphen, with outer white space trimmed, Unicode blanks included.
std::vector<TokenCase> tokenCases() {
  return {
      {prefix + "Ab09_-z", accepted(prefix + "Ab09_-z")},
      {prefix + "x", accepted(prefix + "x")},
      {prefix, refused(malformed)},
      {"", refused(malformed)},
      {" \t\n", refused(malformed)},
      {upper(prefix) + "abc", refused(malformed)},
      {"x" + prefix + "abc", refused(malformed)},
      {prefix + "abc\r\n", accepted(prefix + "abc")},
      {"\xC2\xA0" + prefix + "abc\xC2\xA0", accepted(prefix + "abc")},  // no-break spaces
      {"\xE3\x80\x80" + prefix + "abc\xE2\x80\xA8", accepted(prefix + "abc")},
      {prefix + "a b", refused(malformed)},
      {prefix + "a\xC2\xA0"
                "b",
       refused(malformed)},  // blanks inside stay, and fail
      {prefix + "abc\n" + prefix + "def", refused(malformed)},
      {prefix + "abc # comment", refused(malformed)},
      {prefix + "a=b", refused(malformed)},
      {prefix + "a+b", refused(malformed)},
      {prefix + "a/b", refused(malformed)},
      {prefix + "a.b", refused(malformed)},
      {prefix + "caf\xC3\xA9", refused(malformed)},
      {prefix + "a\xFF", refused(malformed)},  // not UTF-8 from the environment: just malformed
  };
}

TEST(SecretCredentialStoreTest, ChecksTheTokenText) {
  for (const TokenCase& test : tokenCases()) {
    SecretCredentialStore store(std::nullopt, test.text, CredentialKind::apiKey);
    EXPECT_EQ(loading(store), test.outcome) << test.text;
  }
}

TEST(SecretCredentialStoreTest, ChecksTheFileText) {
  TemporaryDirectory directory;
  fs::path file = directory / "token";
  std::vector<TokenCase> cases = tokenCases();
  cases.pop_back();  // a file that is not UTF-8 has its own error, below
  // A leading byte order mark is dropped for files, so this row loads as the bare token. The later
  // row with two marks fails because the second one stays in the text.
  cases.push_back({"\xEF\xBB\xBF" + prefix + "abc\n", accepted(prefix + "abc")});
  cases.push_back({prefix + "abc\r\n", accepted(prefix + "abc")});
  cases.push_back({"\xFF", refused(notUTF8)});
  // The valid start does not help: decoding covers the whole text and comes before the format
  // check, so the error is the one about UTF-8.
  cases.push_back({prefix + "abc\xFF", refused(notUTF8)});
  cases.push_back({prefix + "ab\xC0\xAF", refused(notUTF8)});  // overlong "/"
  cases.push_back(
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + prefix + "abc", refused(malformed)});  // one BOM only
  for (const TokenCase& test : cases) {
    writeFileAtomically(file, test.text);
    SecretCredentialStore store(file.string(), std::nullopt, CredentialKind::oauth);
    EXPECT_EQ(loading(store), test.outcome) << test.text;
  }
}

TEST(SecretCredentialStoreTest, AFileThatCannotBeReadFails) {
  TemporaryDirectory directory;
  // A missing file, a directory and an empty path give the same error. The empty path still counts
  // as a source, or the load would return no token.
  for (const fs::path& path : {directory / "missing", directory.path(), fs::path()}) {
    SecretCredentialStore store(path.string(), std::nullopt, CredentialKind::apiKey);
    EXPECT_EQ(loading(store), refused(unreadable)) << path;
  }
}

// No token is long: past 1 MiB the file is refused as malformed, unread
// beyond that, whatever it holds (a valid-looking token included).
TEST(SecretCredentialStoreTest, AFileOfMoreThanOneMebibyteIsRefusedUnread) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  TemporaryDirectory directory;
  const fs::path file = directory / "token";
  SecretCredentialStore store(file.string(), std::nullopt, CredentialKind::apiKey);
  // The prefix counts towards the size, so this text is exactly 1048576 bytes long and must still
  // load. One more byte, 1048577, is refused, which makes the limit inclusive.
  const std::string longest = prefix + std::string(mebibyte - prefix.size(), 'a');
  writeFileAtomically(file, longest);
  EXPECT_EQ(loading(store), accepted(longest));
  writeFileAtomically(file, longest + "a");
  EXPECT_EQ(loading(store), refused(malformed));
  // The invalid byte is number 1048577. Getting the malformed error and not the UTF-8 one shows
  // that the size is judged before decoding.
  writeFileAtomically(file, longest + "\xFF");  // never read far enough to be decoded
  EXPECT_EQ(loading(store), refused(malformed));
  // 1 GiB that costs no disk.
  writeFileAtomically(file, prefix + "abc");
  // Growing the file fills it with zero bytes after a valid token, up to 1073741824 bytes. The
  // start of the file must not be taken as the token.
  fs::resize_file(file, std::uintmax_t{1} << 30);
  EXPECT_EQ(loading(store), refused(malformed));
  // Endless: read only up to the bound.
  fs::remove(file);
  // The old file is removed first because create_symlink fails when the name exists. A load that
  // waited for the end of this device would never return.
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(loading(store), refused(malformed));
}

// A pipe, as process substitution gives one (QUENDALINE_TOKEN_FILE=<(...)),
// is read as before; one that goes on past 1 MiB is read no further.
TEST(SecretCredentialStoreTest, APipeIsReadWithinTheBound) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  for (const std::string& contents :
       {prefix + "piped\n", prefix + std::string(2 * mebibyte, 'a')}) {
    testsupport::PipeFeed pipe(contents);
    SecretCredentialStore store(pipe.name(), std::nullopt, CredentialKind::apiKey);
    const Outcome outcome = loading(store);
    // Asked for after the load, so that it shows what the store left unread in the pipe.
    const std::size_t left = pipe.rest();
    if (contents.size() < mebibyte) {
      EXPECT_EQ(outcome, accepted(prefix + "piped"));
      EXPECT_EQ(left, 0u);
    } else {
      EXPECT_EQ(outcome, refused(malformed));
      // The store takes the limit plus one byte, the extra one being what reveals that the text is
      // too long. With a prefix of n bytes the contents have n + 2097152 bytes, and n + 1048575
      // must be left.
      EXPECT_EQ(left, contents.size() - mebibyte - 1);
    }
  }
}

TEST(SecretCredentialStoreTest, ARelativePathIsReadFromTheWorkingDirectory) {
  TemporaryDirectory directory;
  writeFileAtomically(directory / "token", prefix + "relative");
  fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the check. The
  // helper turns a CLIError into a value, so such a failure does not skip that step.
  fs::current_path(directory.path());
  SecretCredentialStore store("token", std::nullopt, CredentialKind::apiKey);
  Outcome outcome = loading(store);
  fs::current_path(previous);
  EXPECT_EQ(outcome, accepted(prefix + "relative"));
}

TEST(SecretCredentialStoreTest, ReadsTheFileAfreshAtEveryLoad) {
  TemporaryDirectory directory;
  fs::path file = directory / "token";
  // One store serves the whole sequence, so a cached token or a remembered error would show: the
  // last load succeeds after two failures. Rewriting the file while the store exists works here
  // because the store is built directly, not through PlatformCredentials::store.
  SecretCredentialStore store(file.string(), std::nullopt, CredentialKind::apiKey);
  writeFileAtomically(file, prefix + "first");
  EXPECT_EQ(loading(store), accepted(prefix + "first"));
  writeFileAtomically(file, prefix + "second\n");
  EXPECT_EQ(loading(store), accepted(prefix + "second"));
  writeFileAtomically(file, "garbage");
  EXPECT_EQ(loading(store), refused(malformed));
  fs::remove(file);
  EXPECT_EQ(loading(store), refused(unreadable));
  writeFileAtomically(file, prefix + "third");
  EXPECT_EQ(loading(store), accepted(prefix + "third"));
}

TEST(SecretCredentialStoreTest, ErrorsNeverCarryTheSecret) {
  TemporaryDirectory directory;
  fs::path file = directory / "token";
  const std::string secret = "sk-live-SECRET-9f8e7d";
  // The texts fail in different ways: no prefix, a blank inside, and an invalid byte, which gives
  // different errors for file and environment. Searching for a fragment also catches an error that
  // quotes just part of the secret.
  for (const std::string& contents : {secret, prefix + secret + " extra", secret + "\xFF"}) {
    writeFileAtomically(file, contents);
    for (auto store : {SecretCredentialStore(file.string(), std::nullopt, CredentialKind::apiKey),
                       SecretCredentialStore(std::nullopt, contents, CredentialKind::apiKey)}) {
      Outcome outcome = loading(store);
      // This has to be an ASSERT, since the next lines dereference the optional.
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->detail.find("SECRET"), std::string::npos);
      EXPECT_EQ(outcome.error->code.find("SECRET"), std::string::npos);
    }
  }
}

TEST(SecretCredentialStoreTest, SaveAndRemoveAlwaysRefuseAndTouchNothing) {
  TemporaryDirectory directory;
  fs::path file = directory / "token";
  writeFileAtomically(file, prefix + "kept");
  const CLIError saveRefused = localError(
      "credential_read_only", "Update this credential through the host's secret mechanism");
  const CLIError removeRefused = localError(
      "credential_read_only", "Remove this credential through the host's secret mechanism");
  // Covers a file, a text and no source, since the refusal must not depend on where the token
  // comes from. The loop copies each store out of the initializer list, so the type has to stay
  // copyable.
  for (auto store : {SecretCredentialStore(file.string(), std::nullopt, CredentialKind::apiKey),
                     SecretCredentialStore(std::nullopt, prefix + "env", CredentialKind::oauth),
                     SecretCredentialStore(std::nullopt, std::nullopt, CredentialKind::apiKey)}) {
    try {
      store.save(prefix + "new");
      ADD_FAILURE() << "save succeeded";
    } catch (const CLIError& error) {
      EXPECT_EQ(error, saveRefused);
    }
    try {
      store.remove();
      ADD_FAILURE() << "remove succeeded";
    } catch (const CLIError& error) {
      EXPECT_EQ(error, removeRefused);
    }
  }
  // Checked after all the attempts, so neither save nor remove may have changed the file before
  // refusing.
  EXPECT_EQ(readFile(file), prefix + "kept");
}

}  // namespace
}  // namespace quendaline
