/*
 * Checks how a map of environment variables is turned into a credential store: which type values
 * are taken, which source ends up in the store, and what is refused before a store exists. Errors
 * at creation are compared as whole CLIError values, while problems with the secret itself must
 * show up at load. A cast helper exposes the stored fields, so a test can tell what was kept from
 * what load returns. One case works on real files, because creating a store for a secret file
 * changes what writeFileAtomically accepts afterwards.
 */
#include "credentials/PlatformCredentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "BuildSettings.h"
#include "FileSystem.h"
#include "credentials/SecretCredentialStore.h"
#include "support/CLIConfigurationTestAccess.h"
#include "support/TemporaryDirectory.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

const std::string prefix(buildSettings::serviceTokenPrefix);

CLIConfiguration configuration() {
  return CLIConfigurationTestAccess::make("https://quendaline.com", CLIAuthority::company,
                                          std::nullopt, CLICommand{CLICommand::Version{}});
}

// The tests compare whole errors, so a change to the code, the wording or the exit code has to be
// made here too.
const CLIError badType("invalid_argument", "QUENDALINE_CREDENTIAL_TYPE must be api-key or oauth",
                       ExitCode::localFailure, std::nullopt, std::nullopt);
const CLIError conflict("credential_source_conflict",
                        "Supply either a credential file or QUENDALINE_TOKEN, not both",
                        ExitCode::localFailure, std::nullopt, std::nullopt);

// An empty result means that the store was created. The store itself is dropped at once and load
// is not called, so an error seen here comes from creation. Exceptions other than CLIError pass
// through and fail the test.
std::optional<CLIError> failure(const Environment& environment) {
  try {
    PlatformCredentials::store(configuration(), environment);
  } catch (const CLIError& error) {
    return error;
  }
  return std::nullopt;
}

// The reference lives only as long as the store that the pointer owns. An empty pointer also ends
// in the throw, since a dynamic_cast of null gives null.
const SecretCredentialStore& secret(const std::unique_ptr<CredentialStore>& store) {
  auto* concrete = dynamic_cast<const SecretCredentialStore*>(store.get());
  if (concrete == nullptr) throw std::logic_error("not a SecretCredentialStore");
  return *concrete;
}

TEST(PlatformCredentialsTest, TheTypeSettlesTheKind) {
  struct Case {
    std::optional<std::string> type;
    CredentialKind kind;
  } cases[] = {{std::nullopt, CredentialKind::apiKey},
               {"api-key", CredentialKind::apiKey},
               {"oauth", CredentialKind::oauth}};
  for (const Case& test : cases) {
    Environment environment{{"QUENDALINE_TOKEN", prefix + "abc"}};
    // Without a type the variable is left out altogether. That differs from an empty text, which
    // the next test expects to be refused.
    if (test.type) environment["QUENDALINE_CREDENTIAL_TYPE"] = *test.type;
    auto store = PlatformCredentials::store(configuration(), environment);
    EXPECT_EQ(store->kind(), test.kind);
    EXPECT_TRUE(store->isExternallyManaged());
  }
}

TEST(PlatformCredentialsTest, AnyOtherTypeIsRefusedFirst) {
  for (const char* type : {"OAuth", "API-KEY", "api_key", "", " oauth", "oauth\n"}) {
    // The last set would be a conflict by itself. Expecting badType there as well fixes the order:
    // the type is checked before the sources.
    for (const Environment& sources :
         {Environment{}, Environment{{"QUENDALINE_TOKEN", prefix + "a"}},
          Environment{{"QUENDALINE_TOKEN_FILE", "/run/secret"}},
          Environment{{"QUENDALINE_TOKEN", prefix + "a"},
                      {"QUENDALINE_TOKEN_FILE", "/run/secret"}}}) {
      Environment environment = sources;
      environment["QUENDALINE_CREDENTIAL_TYPE"] = type;
      EXPECT_EQ(failure(environment), badType) << '"' << type << '"';
    }
  }
}

TEST(PlatformCredentialsTest, SourcesAreTakenAsSetEvenWhenEmpty) {
  auto none = PlatformCredentials::store(configuration(), {{"PATH", "/bin"}});
  EXPECT_EQ(secret(none).file(), std::nullopt);
  EXPECT_EQ(secret(none).token(), std::nullopt);
  // Having no source is not an error at this level: load returns an empty optional and does not
  // throw.
  EXPECT_EQ(none->load(), std::nullopt);

  // Not opened here: a missing file is only reported by load.
  auto file =
      PlatformCredentials::store(configuration(), {{"QUENDALINE_TOKEN_FILE", " /no/such/file "}});
  EXPECT_EQ(secret(file).file(), " /no/such/file ");
  EXPECT_EQ(secret(file).token(), std::nullopt);
  EXPECT_THROW(file->load(), CLIError);

  // Not examined here: an empty token is only refused by load.
  auto empty = PlatformCredentials::store(configuration(), {{"QUENDALINE_TOKEN", ""}});
  EXPECT_EQ(secret(empty).token(), "");
  try {
    empty->load();
    ADD_FAILURE() << "an empty token loaded";
  } catch (const CLIError& error) {
    EXPECT_EQ(error.code, "authorization_invalid");
    EXPECT_EQ(error.detail,
              "The secret must contain one existing employee API key or OAuth grant. Replace it "
              "through your secret mechanism.");
  }

  auto token =
      PlatformCredentials::store(configuration(), {{"QUENDALINE_TOKEN", " " + prefix + "abc\n"}});
  EXPECT_EQ(secret(token).token(), " " + prefix + "abc\n");  // stored untrimmed
  EXPECT_EQ(token->load(), prefix + "abc");
}

TEST(PlatformCredentialsTest, BothSourcesConflict) {
  // Presence decides, not content: an empty path beside a token is still two sources. The second
  // case does the same with an empty token, under a valid type.
  EXPECT_EQ(failure({{"QUENDALINE_TOKEN_FILE", ""}, {"QUENDALINE_TOKEN", prefix + "a"}}), conflict);
  EXPECT_EQ(failure({{"QUENDALINE_TOKEN_FILE", "/f"},
                     {"QUENDALINE_TOKEN", ""},
                     {"QUENDALINE_CREDENTIAL_TYPE", "oauth"}}),
            conflict);
}

TEST(PlatformCredentialsTest, NoOutputFileMayReplaceTheSecretFile) {
  testsupport::TemporaryDirectory directory;
  const fs::path file = directory / "token";
  writeFileAtomically(file, prefix + "abc");
  auto store = PlatformCredentials::store(configuration(), {{"QUENDALINE_TOKEN_FILE", file}});
  // The link's target is relative to the link's own directory, so both names lead to the same
  // secret file.
  fs::create_symlink("token", directory / "link");
  for (const fs::path& name : {file, directory / "link"}) {
    EXPECT_THROW(writeFileAtomically(name, "a body"), std::system_error) << name;
  }
  EXPECT_EQ(store->load(), prefix + "abc");
  // The host may still replace it, and what it puts there is protected as well.
  writeFileAtomically(directory / "next", prefix + "def");
  // The rename puts a different file under the protected name. Protection tied to the identity of
  // the first file alone would let the next write through.
  fs::rename(directory / "next", file);
  EXPECT_THROW(writeFileAtomically(file, "a body"), std::system_error);
  EXPECT_EQ(store->load(), prefix + "def");
}

TEST(PlatformCredentialsTest, TheConfigurationIsNotRead) {
  Environment environment{{"QUENDALINE_TOKEN", prefix + "abc"},
                          {"QUENDALINE_CREDENTIAL_TYPE", "oauth"}};
  // The invalid URL, operator authority and company 42 must have no effect: kind and token come
  // from the environment.
  auto operatorRun = CLIConfigurationTestAccess::make(
      "not even a URL", CLIAuthority::operatorAccess, 42, CLICommand{CLICommand::Whoami{}});
  auto store = PlatformCredentials::store(operatorRun, environment);
  EXPECT_EQ(store->kind(), CredentialKind::oauth);
  EXPECT_EQ(store->load(), prefix + "abc");
}

}  // namespace
}  // namespace quendaline
