// The configuration record, its file, and the lookup across registry, file, preset, defaults.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/config_store.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

using platform::MemoryRegistry;
using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// The exact bytes written for the defaults: two-space indent, language then network_mode, and no
// trailing newline.
constexpr const char* default_file =
    "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}";

TEST(ConfigFile, ParsesWhatTheRulesAdmit) {
  struct Case {
    const char* text;
    AppConfig expected;
  };
  // An absent network_mode gives an empty string. Unknown fields, including nested ones, are
  // ignored. Surrounding whitespace, an empty language and non-ASCII text are all accepted.
  const Case cases[] = {
      {R"({"language":"en"})", {"en", ""}},
      {R"({"network_mode":"x","language":"de","theme":{"a":[1,2]}})", {"de", "x"}},
      {R"({"language":""})", {"", ""}},
      {" \n\t{\"language\": \"é\"}\r\n ", {"é", ""}},
      {default_file, {"fr", "standard"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_config(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ConfigFile, RejectsWhatTheRulesForbid) {
  // Rejected inputs: a missing or non-string language, a non-string network_mode, a repeated key,
  // trailing text, a byte-order mark, a non-object, invalid UTF-8 and empty text.
  const char* cases[] = {
      R"({"network_mode":"standard"})",  // language missing
      R"({"language":5})",               // not a string
      R"({"language":null})",
      R"({"language":"en","network_mode":true})",
      R"({"language":"en","language":"fr"})",  // given twice
      R"({"language":"en"} x)",                // text after the value
      "\xEF\xBB\xBF{\"language\":\"en\"}",     // byte-order mark
      R"(["language","en"])",
      "{\"language\":\"\xE9\"}",  // not UTF-8
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_config(text).has_value()) << text;
  // Error texts are fixed strings, so these checks compare them exactly.
  EXPECT_EQ(parse_config(R"({"language":"en","language":"fr"})").error(),
            "duplicate field `language`");
  EXPECT_EQ(parse_config(R"({"x":1})").error(), "missing field `language`");
  EXPECT_EQ(parse_config(R"({"language":5})").error(),
            "invalid type: integer `5`, expected a string");
}

TEST(ConfigFile, FormatsTheStableLayout) {
  EXPECT_EQ(format_config({"de", "standard"}).value(),
            "{\n  \"language\": \"de\",\n  \"network_mode\": \"standard\"\n}");
  // Quote, backslash and newline are escaped, non-ASCII passes through unescaped, and an empty
  // network_mode is still written.
  EXPECT_EQ(format_config({"é\"\\\n", ""}).value(),
            "{\n  \"language\": \"é\\\"\\\\\\n\",\n  \"network_mode\": \"\"\n}");
  // Formatting then parsing gives back the same record, including a tab in the mode.
  for (const AppConfig& config : {AppConfig{"de", "standard"}, AppConfig{"日本", "a\tb"}})
    EXPECT_EQ(parse_config(format_config(config).value()).value(), config);
}

// A per-user folder, an executable folder for presets and an in-memory registry.
class ConfigStore : public ::testing::Test {
 protected:
  TempDir user;
  TempDir exe;
  MemoryRegistry registry;
  // LOCALAPPDATA points at the user folder for the whole fixture, so the per-user file lands under
  // it.
  testing::EnvVar local{"LOCALAPPDATA", user.path().string()};
  // The executable-folder callable always returns the exe TempDir, which is where presets are
  // looked for.
  ConfigPlaces places{&registry, [this] { return std::optional<fs::path>(exe.path()); }};
  fs::path user_file() const { return user / "Corvane" / "config.json"; }
  // Returns nullopt when the key cannot be opened, so tests can tell a missing key from a read
  // value.
  std::optional<std::string> registry_language() {
    auto key = registry.open_for_read();
    return key ? platform::read_string_value(*key, "Language") : std::nullopt;
  }
};

// A first load with no file and no preset writes the defaults to the file, and only the language
// to the registry (no NetworkMode value). The second load is served by the registry and saves
// again, hence the second "Saved language" line.
TEST_F(ConfigStore, CleanMachineWritesDefaultsThenReadsTheRegistry) {
  LogCapture log;
  EXPECT_EQ(load_config(places), (AppConfig{"fr", "standard"}));
  EXPECT_EQ(testing::read_file(user_file()), default_file);
  EXPECT_EQ(registry_language(), "fr");
  EXPECT_EQ(registry.values.count("NetworkMode"), 0u);

  EXPECT_EQ(load_config(places), (AppConfig{"fr", "standard"}));
  EXPECT_EQ(log.out(), (std::vector<std::string>{
                           "[Config] Aucun config.json, creation du defaut (fr)",
                           "[Config] Saved language: fr",
                           "[Config] Loaded from registry: language=fr",
                           "[Config] Saved language: fr",
                       }));
}

TEST_F(ConfigStore, WithoutRegistryTheFileIsTheSingleSource) {
  platform::EmptyRegistry empty;
  // Reuses the fixture's executable-folder callable, so only the registry differs.
  const ConfigPlaces linux_places{&empty, places.executable_dir};
  LogCapture log;
  // The second load reads the file and saves nothing: one "Loaded language" line and no second
  // save line.
  EXPECT_EQ(load_config(linux_places).language, "fr");
  EXPECT_EQ(load_config(linux_places).language, "fr");
  EXPECT_EQ(log.out(), (std::vector<std::string>{
                           "[Config] Aucun config.json, creation du defaut (fr)",
                           "[Config] Saved language: fr",
                           "[Config] Loaded language: fr",
                       }));
}

TEST_F(ConfigStore, FirstLaunchCopiesThePresetByteForByte) {
  const std::string preset =
      "{\"language\": \"en\", \"network_mode\": \"offline\", \"extra\": 1}\n";
  // The preset is copied byte for byte, extra field and trailing newline included. The registry
  // stays untouched on a first launch from a preset.
  testing::write_file(exe / "resources" / "config.json", preset);
  LogCapture log;
  EXPECT_EQ(load_config(places), (AppConfig{"en", "offline"}));
  EXPECT_EQ(testing::read_file(user_file()), preset);
  EXPECT_TRUE(registry.values.empty());
  EXPECT_EQ(load_config(places).language, "en");
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{
                "[Config] Config bundle trouvee: " + (exe / "resources" / "config.json").string(),
                "[Config] Premier lancement - config bundle (en)",
                "[Config] Loaded language: en",
            }));
}

// exe/config.json is found before resources/config.json. Its unusable content is not replaced by
// the next candidate; the load drops to the defaults instead.
TEST_F(ConfigStore, FirstExistingPresetWinsEvenWhenUnusable) {
  testing::write_file(exe / "config.json", "{not json");
  testing::write_file(exe / "resources" / "config.json", R"({"language":"en"})");
  LogCapture log;
  EXPECT_EQ(load_config(places), (AppConfig{"fr", "standard"}));
  EXPECT_EQ(log.out(), (std::vector<std::string>{
                           "[Config] Config bundle trouvee: " + (exe / "config.json").string(),
                           "[Config] Aucun config.json, creation du defaut (fr)",
                           "[Config] Saved language: fr",
                       }));
}

// First only resources/config/config.json exists, giving c4. The copied user file must then be
// removed so that adding config/config.json is seen, and c2 wins, so config/ is tried before
// resources/config/.
TEST_F(ConfigStore, PresetCandidatesAreTriedInOrder) {
  testing::write_file(exe / "resources" / "config" / "config.json", R"({"language":"c4"})");
  LogCapture quiet;
  EXPECT_EQ(load_config(places).language, "c4");
  fs::remove(user_file());
  testing::write_file(exe / "config" / "config.json", R"({"language":"c2"})");
  EXPECT_EQ(load_config(places).language, "c2");
}

TEST_F(ConfigStore, RegistryOverridesTheFileAndRewritesIt) {
  registry.set_string("Language", "en");
  testing::write_file(user_file(), R"({"language":"en","network_mode":"isolated"})");
  LogCapture log;
  // The registry supplies the language, and network_mode becomes "standard" even though the file
  // says "isolated". The file is then rewritten with that result.
  EXPECT_EQ(load_config(places), (AppConfig{"en", "standard"}));
  EXPECT_EQ(testing::read_file(user_file()),
            "{\n  \"language\": \"en\",\n  \"network_mode\": \"standard\"\n}");
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Config] Loaded from registry: language=en",
                                                 "[Config] Saved language: en"}));

  // Once NetworkMode is in the registry, even as an expand-string, it is used.
  registry.set_string("NetworkMode", "isolated", platform::reg_expand_sz);
  EXPECT_EQ(load_config(places).network_mode, "isolated");
}

TEST_F(ConfigStore, RegistryValuesDecodeByType) {
  // The file holds "file", so any case whose registry value cannot be read as a string falls back
  // to that language.
  testing::write_file(user_file(), R"({"language":"file"})");
  struct Case {
    std::string name;
    std::function<void()> store;
    std::string language;
  };
  const std::string long_value(3000, 'x');
  // DWORD and binary values are not read as strings. Multi-string separators become line feeds.
  // Expand-strings come back unexpanded. The unpaired surrogate becomes the replacement character.
  // All trailing NULs are removed. The 3000-character value exceeds the first read buffer.
  const Case cases[] = {
      {"dword is unreadable",
       [&] {
         registry.set("Language", platform::reg_dword,
                      {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}});
       },
       "file"},
      {"binary is unreadable",
       [&] {
         registry.set("Language", platform::reg_binary, platform::encode_registry_string("en"));
       },
       "file"},
      {"multi-string joins with line feeds",
       [&] {
         registry.set("Language", platform::reg_multi_sz,
                      platform::encode_registry_string(std::string("en\0fr\0", 6)));
       },
       "en\nfr"},
      {"expand-string is not expanded",
       [&] { registry.set_string("Language", "%USERPROFILE%", platform::reg_expand_sz); },
       "%USERPROFILE%"},
      {"unpaired surrogate",
       [&] {
         registry.set("Language", platform::reg_sz,
                      {std::byte{'e'}, std::byte{0}, std::byte{0x00}, std::byte{0xD8},
                       std::byte{'n'}, std::byte{0}});
       },
       "e\xEF\xBF\xBDn"},
      {"every trailing NUL goes",
       [&] {
         registry.set("Language", platform::reg_sz,
                      platform::encode_registry_string(std::string("en\0\0\0", 5)));
       },
       "en"},
      {"longer than the first buffer", [&] { registry.set_string("Language", long_value); },
       long_value},
  };
  for (const auto& c : cases) {
    // Clears the registry so each case holds only the value it stores.
    registry.values.clear();
    c.store();
    LogCapture quiet;
    EXPECT_EQ(load_config(places).language, c.language) << c.name;
    // The registry-served loads mirror into the file; put the file back for the next case.
    testing::write_file(user_file(), R"({"language":"file"})");
  }
}

TEST_F(ConfigStore, LongValuesAreReadByGrowingTheBuffer) {
  registry.set_string("Language", std::string(5000, 'y'));
  auto key = registry.open_for_read();
  // Reset after opening, so only value queries are counted.
  registry.queries = 0;
  EXPECT_EQ(platform::read_string_value(*key, "Language"), std::string(5000, 'y'));
  // The first query uses a 2048-byte buffer. The 5000 UTF-16 units plus a terminator need 5000 × 2
  // + 2 = 10002 bytes, the size reported back, and the second query succeeds.
  EXPECT_EQ(registry.queries, 2);  // 2048 bytes, then the 10002 the store asked for
}

TEST_F(ConfigStore, UnopenableRegistryFallsBackToTheFile) {
  registry.set_string("Language", "en");
  // With open failing, the registry value "en" is never seen and the file's "de" is used.
  registry.open_fails = true;
  testing::write_file(user_file(), R"({"language":"de"})");
  EXPECT_EQ(load_config(places).language, "de");
}

TEST_F(ConfigStore, InvalidUserFileIsReplacedByTheFirstLaunchResult) {
  // A missing language, a byte-order mark and an invalid byte are each treated like no file, and
  // the defaults overwrite it.
  for (const char* broken :
       {R"({"network_mode":"x"})", "\xEF\xBB\xBF{\"language\":\"en\"}", "\xFF"}) {
    testing::write_file(user_file(), broken);
    LogCapture quiet;
    EXPECT_EQ(load_config(places).language, "fr");
    EXPECT_EQ(testing::read_file(user_file()), default_file);
    // The default save wrote the language to the registry, which would otherwise serve the next
    // load.
    registry.values.clear();
  }
}

// Lookup order: LOCALAPPDATA, then APPDATA, then on non-Windows XDG_CONFIG_HOME, HOME/.config and
// finally the current directory. Each inner block limits a variable to its own check.
TEST_F(ConfigStore, PerUserFolderFollowsTheEnvironment) {
  {
    testing::EnvVar no_local("LOCALAPPDATA", std::nullopt);
    testing::EnvVar roaming("APPDATA", (user / "roaming").string());
    EXPECT_EQ(config_file_path(), user / "roaming" / "Corvane" / "config.json");
  }
#ifndef _WIN32
  testing::EnvVar no_local("LOCALAPPDATA", std::nullopt);
  testing::EnvVar no_roaming("APPDATA", std::nullopt);
  {
    testing::EnvVar xdg("XDG_CONFIG_HOME", (user / "xdg").string());
    EXPECT_EQ(config_file_path(), user / "xdg" / "Corvane" / "config.json");
  }
  testing::EnvVar no_xdg("XDG_CONFIG_HOME", std::nullopt);
  {
    testing::EnvVar home("HOME", (user / "home").string());
    EXPECT_EQ(config_file_path(), user / "home" / ".config" / "Corvane" / "config.json");
  }
  testing::EnvVar no_home("HOME", std::nullopt);
  EXPECT_EQ(config_file_path(), fs::path(".") / "Corvane" / "config.json");
#endif
}

TEST_F(ConfigStore, SaveFailuresNameTheStepAndSkipTheRegistry) {
  registry.set_string("Language", "fr");
  // A directory occupies the file path, so the write step fails.
  fs::create_directories(user_file());  // a folder where the file should be
  LogCapture log;
  const auto written = save_config({"en", "standard"}, places);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("Failed to write config: ")) << written.error();
  EXPECT_NE(written.error().find("(os error"), std::string::npos);
  // The registry still says "fr" and nothing was logged, so a failed file write stops the save
  // before the registry.
  EXPECT_EQ(registry_language(), "fr");
  EXPECT_TRUE(log.out().empty());

  fs::remove_all(user / "Corvane");
  // A plain file where the folder should be makes directory creation fail, and a different step
  // name appears.
  testing::write_file(user / "Corvane", "a file where the folder should be");
  const auto made = save_config({"en", "standard"}, places);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("Failed to create config directory: ")) << made.error();
}

// A registry write failure is tolerated: the save succeeds and still logs its line.
TEST_F(ConfigStore, RegistryWriteFailureDoesNotFailTheSave) {
  registry.write_fails = true;
  LogCapture log;
  EXPECT_TRUE(save_config({"en", "standard"}, places).has_value());
  EXPECT_EQ(log.out(), std::vector<std::string>{"[Config] Saved language: en"});
}

#ifndef _WIN32
TEST_F(ConfigStore, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(save_config({"en", "standard"}, places).has_value());
  const std::string before = testing::read_file(user_file());
  // Declared outside the block so the result outlives the size limit, which ends before the
  // asserts.
  std::expected<void, std::string> written;
  {
    // The limit of 16 is far below the 4096-character language, so the write fails.
    testing::FileSizeLimit limit(16);  // the write fails half-way, as on a full disk
    written = save_config({std::string(4096, 'z'), "standard"}, places);
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("Failed to write config: File too large"))
      << written.error();
  EXPECT_EQ(testing::read_file(user_file()), before);
  // The folder holds a single entry afterwards, and the previous content is intact.
  EXPECT_EQ(std::distance(fs::directory_iterator(user / "Corvane"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

#endif

}  // namespace
}  // namespace corvane
