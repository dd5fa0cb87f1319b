// Where the server is looked for, and the manifest check, on real files in temporary folders.
#include <gtest/gtest.h>

#include "backend/integrity.hpp"
#include "backend/location.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// Two name pairs, target-qualified first and plain second, so every Location test runs once with
// Windows-style names and once with Linux-style names.
const ServerNames windows_names{"corvane_backend-x86_64-pc-windows-msvc.exe",
                                "corvane_backend.exe"};
const ServerNames linux_names{"corvane_backend-x86_64-unknown-linux-gnu", "corvane_backend"};

// Parameterized over ServerNames. Each test gets its own temporary application folder in app, and
// the search reads only what the test placed there.
class Location : public ::testing::TestWithParam<ServerNames> {
 protected:
  testing::TempDir app;
  const ServerNames& names() const { return GetParam(); }
  // A path written with "Q" for the qualified name and "P" for the plain one.
  fs::path expand(const fs::path& base, std::string pattern) const {
    // Only a trailing letter is replaced, so "binaries/backend/Q" becomes "binaries/backend/"
    // followed by the qualified name. A "Q" or "P" anywhere else in the pattern stays literal.
    if (pattern.ends_with("Q"))
      pattern = pattern.substr(0, pattern.size() - 1) + names().target_qualified;
    if (pattern.ends_with("P")) pattern = pattern.substr(0, pattern.size() - 1) + names().plain;
    return base / pattern;
  }
  // Writes a dummy file at the expanded pattern, under the fixture's app folder when no base is
  // given. The content is never looked at by the search.
  void place(const std::string& pattern, const fs::path& base = {}) {
    testing::write_file(expand(base.empty() ? app.path() : base, pattern), "server");
  }
};

TEST_P(Location, LaunchSearchPicksByFolderThenName) {
  struct Case {
    std::vector<std::string> files;
    std::string executable;  // relative, by the same pattern
    std::string folder;
    LaunchMode mode;
  };
  // Pairwise outcomes in the table. "binaries/backend" is searched before "backend". Any server
  // folder beats loose binaries. Inside "resources/binaries/backend" the qualified name beats the
  // plain one. Among loose files, root Q beats binaries/Q, binaries/Q beats binaries/P, and root P
  // beats binaries/P. A "backend" folder holding only a readme does not count as a server folder,
  // so the search falls through to onefile.
  const Case cases[] = {
      {{"backend/P"}, "backend/P", "backend", LaunchMode::standalone_legacy},
      {{"binaries/backend/P", "backend/Q"},
       "binaries/backend/P",
       "binaries/backend",
       LaunchMode::standalone_legacy},
      {{"resources/binaries/backend/Q", "resources/binaries/backend/P"},
       "resources/binaries/backend/Q",
       "resources/binaries/backend",
       LaunchMode::standalone},
      {{"binaries/Q", "Q"}, "Q", "", LaunchMode::onefile},
      {{"binaries/P", "binaries/Q"}, "binaries/Q", "", LaunchMode::onefile},
      {{"binaries/P", "P"}, "P", "", LaunchMode::onefile},
      {{"binaries/P", "backend/readme.txt"}, "binaries/P", "", LaunchMode::onefile},
  };
  // A fresh TempDir per case, so files from earlier cases cannot influence the choice.
  for (const auto& c : cases) {
    testing::TempDir tree;
    for (const auto& file : c.files) place(file, tree.path());
    // The capture only keeps search output out of the test log. Its lines are not checked in this
    // test.
    LogCapture quiet;
    const auto choice = find_server_to_launch(tree.path(), names());
    // Streams the case's first file so a failure names the case.
    ASSERT_TRUE(choice.has_value()) << c.files.front();
    EXPECT_EQ(choice->executable, expand(tree.path(), c.executable));
    // An empty folder field means onefile mode, where the working directory is the application
    // folder itself.
    EXPECT_EQ(choice->working_directory, c.folder.empty() ? tree.path() : tree / c.folder);
    EXPECT_EQ(choice->mode, c.mode);
  }
}

TEST_P(Location, LaunchSearchLogsItsModeLines) {
  place("binaries/backend/Q");
  LogCapture log;
  ASSERT_TRUE(find_server_to_launch(app.path(), names()).has_value());
  // Expected text is built with quoted_path, so the test does not depend on how each platform
  // quotes paths.
  const std::string folder = text::quoted_path(app / "binaries" / "backend");
  // Exactly four stdout lines, in order: the application folder, the build mode, the detected
  // folder, and the executable launched. The standalone line names the folder, not the file.
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{
                "[FastAPI] Repertoire application: " + text::quoted_path(app.path()),
                "[FastAPI] Mode PRODUCTION (release build)",
                "[FastAPI] Mode STANDALONE detecte: " + folder,
                "[FastAPI] Lancement backend: " +
                    text::quoted_path(app / "binaries" / "backend" / names().target_qualified),
            }));
}

TEST_P(Location, NothingFoundIsOneErrorLine) {
  // The empty folder holds no server, so the search passes over it without a log line and then
  // fails.
  fs::create_directories(app / "backend");  // an empty server folder is skipped silently
  LogCapture log;
  const auto choice = find_server_to_launch(app.path(), names());
  const std::string text =
      "Backend introuvable (ni standalone ni onefile) dans " + text::quoted_path(app.path());
  ASSERT_FALSE(choice.has_value());
  // The same text is both returned as the error and logged on stderr behind the "[ERREUR] "
  // prefix.
  EXPECT_EQ(choice.error(), text);
  EXPECT_EQ(log.err(), std::vector<std::string>{"[ERREUR] " + text});
  // Stdout still receives two lines, even though nothing was found.
  EXPECT_EQ(log.out().size(), 2u);
}

// The verification search ignores server folders and looks only at loose binaries. Placements
// accumulate without removing earlier files, so each later expectation shows a higher-priority
// spot: root qualified over root plain, then binaries/qualified over both.
TEST_P(Location, VerificationSearchHasItsOwnOrder) {
  EXPECT_FALSE(find_server_to_verify(app.path(), names()));
  place("backend/P");
  EXPECT_FALSE(find_server_to_verify(app.path(), names())) << "server folders are not verified";
  place("P");
  EXPECT_EQ(find_server_to_verify(app.path(), names()), app / names().plain);
  place("Q");
  EXPECT_EQ(find_server_to_verify(app.path(), names()), app / names().target_qualified);
  place("binaries/Q");
  EXPECT_EQ(find_server_to_verify(app.path(), names()),
            app / "binaries" / names().target_qualified);
}

// Each test name gets a Windows or Linux suffix, chosen by whether the plain name ends in ".exe".
INSTANTIATE_TEST_SUITE_P(BothNameSets, Location, ::testing::Values(windows_names, linux_names),
                         [](const auto& info) {
                           return info.param.plain.ends_with(".exe") ? "Windows" : "Linux";
                         });

// Always uses the Linux names, so the server is the plain name directly inside the application
// folder.
class Integrity : public ::testing::Test {
 protected:
  testing::TempDir app;
  // The lambda captures this and returns app's path when called. app is declared first, so it
  // exists before settings is built.
  BackendSettings settings{[this] { return app.path(); }, linux_names};
  fs::path server() const { return app / linux_names.plain; }
  void install(std::string_view content = "server bytes") {
    testing::write_file(server(), content);
  }
  // The expected digest comes from the same sha256 code used by the code under test. The Sha256
  // known-answer test checks that code on its own.
  std::string digest() const { return platform::sha256_hex(testing::read_file(server())); }
  // The manifest goes to the application folder by default. A relative where such as resources/...
  // places it elsewhere under app.
  void manifest(std::string_view text, const fs::path& where = "backend.manifest.json") {
    testing::write_file(app / where, text);
  }
};

TEST_F(Integrity, MatchingDigestPassesAndLogsSixteenDigits) {
  install();
  // Built from the live file's digest, so only agreement between the two is tested. The extra
  // version field is accepted alongside sha256.
  manifest(R"({"version":"1.2.0","sha256":")" + digest() + "\"}");
  LogCapture log;
  EXPECT_TRUE(verify_backend_integrity(settings).has_value());
  // The success line shows only the first 16 hex digits of the digest.
  EXPECT_EQ(log.out(),
            std::vector<std::string>{"[Integrity] Backend vérifié : " + digest().substr(0, 16)});
}

TEST_F(Integrity, NoExecutableDelegatesToTheLaunch) {
  // With no executable at all, verification still succeeds and only warns on stderr, leaving the
  // failure to the launch.
  LogCapture log;
  EXPECT_TRUE(verify_backend_integrity(settings).has_value());
  EXPECT_EQ(
      log.err(),
      std::vector<std::string>{
          "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server"});
}

TEST_F(Integrity, ManifestRulesAndTheirMessages) {
  install();
  const std::string good = digest();
  struct Case {
    std::string manifest;
    std::string starts_with;
  };
  // An uppercase copy of the digest. Its case below fails and shows both values, so the comparison
  // is case-sensitive.
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // A non-object, a non-string, a null and a missing key all report "sha256 absent". A UTF-8
  // byte-order mark and empty text are JSON errors. An invalid UTF-8 byte fails while reading,
  // before parsing. A leading space inside the digest is not trimmed.
  const Case cases[] = {
      {R"(["sha256"])", "[Integrity] Champ sha256 absent"},
      {R"({"sha256":5})", "[Integrity] Champ sha256 absent"},
      {R"({"sha256":null})", "[Integrity] Champ sha256 absent"},
      {R"({"sha":"x"})", "[Integrity] Champ sha256 absent"},
      {"\xEF\xBB\xBF{\"sha256\":\"" + good + "\"}", "[Integrity] Manifest JSON invalide : "},
      {"", "[Integrity] Manifest JSON invalide : "},
      {"{\"sha256\":\"\xE9\"}",
       "[Integrity] Lecture manifest : stream did not contain valid UTF-8"},
      {R"({"sha256":")" + upper + "\"}",
       "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + upper +
           "\n  Calculé : " + good},
      {R"({"sha256":" )" + good + "\"}",
       "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu :  " + good},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same manifest file.
    manifest(c.manifest);
    LogCapture quiet;
    const auto result = verify_backend_integrity(settings);
    ASSERT_FALSE(result.has_value()) << c.manifest;
    // Only prefixes are compared, because parser messages go on with details such as positions.
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << result.error();
  }
  manifest("");
  // The empty-manifest error carries the parser's line and column.
  EXPECT_NE(verify_backend_integrity(settings).error().find("at line 1 column"), std::string::npos);
}

// While the application-folder manifest exists, the broken resources copy is never parsed. Once it
// is removed, the resources copy is read and its parse error comes back.
TEST_F(Integrity, ApplicationFolderManifestWinsOverResources) {
  install();
  manifest(R"({"sha256":")" + digest() + "\"}");
  manifest("not even json", fs::path("resources") / "backend.manifest.json");
  LogCapture quiet;
  EXPECT_TRUE(verify_backend_integrity(settings).has_value());
  fs::remove(app / "backend.manifest.json");
  EXPECT_TRUE(verify_backend_integrity(settings).error().starts_with(
      "[Integrity] Manifest JSON invalide : "));
}

TEST_F(Integrity, MissingManifestNamesBothPlaces) {
  install();
  // Lists the application-folder path, then the resources path, each on its own indented line, and
  // ends with a reinstall hint.
  EXPECT_EQ(verify_backend_integrity(settings).error(),
            "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
                (app / "backend.manifest.json").string() + "\n    " +
                (app / "resources" / "backend.manifest.json").string() +
                "\n  Réinstallez Corvane.");
}

TEST_F(Integrity, EmptyExecutableIsHashedLikeAnyOther) {
  install("");
  // An empty executable is hashed, not treated as missing. The manifest holds the same value as
  // the empty vector in the Sha256 test.
  manifest(R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
  LogCapture log;
  EXPECT_TRUE(verify_backend_integrity(settings).has_value());
  EXPECT_EQ(log.out(), std::vector<std::string>{"[Integrity] Backend vérifié : e3b0c44298fc1c14"});
}

#ifndef _WIN32
TEST_F(Integrity, UnreadableExecutableReportsTheSystemText) {
  // A directory with the server's name counts as found, so the failure happens while reading it.
  // The error carries the system text and the "(os error N)" suffix.
  fs::create_directories(server());  // a folder bearing the server's name
  manifest(R"({"sha256":"00"})");
  const auto result = verify_backend_integrity(settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "[Integrity] Lecture binaire : Is a directory (os error 21)");
}
#endif

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The digest against published known answers (FIPS 180-4 examples and the NIST vectors), in
// memory and from a file, on every platform: not only against itself.
TEST(Sha256, KnownAnswers) {
  // Each message is checked in memory and again after a round trip through a file.
  const std::pair<std::string, const char*> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // One million "a": many times the file reader's buffer.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  testing::TempDir folder;
  for (const auto& [message, digest] : vectors) {
    EXPECT_EQ(platform::sha256_hex(message), digest) << message.size() << " bytes";
    // The same file is rewritten on each iteration.
    const auto file = folder / "message.bin";
    testing::write_file(file, message);
    const auto from_file = platform::sha256_file(file);
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, digest) << message.size() << " bytes from a file";
  }
}

}  // namespace
}  // namespace corvane
