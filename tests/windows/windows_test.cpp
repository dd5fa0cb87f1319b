// The Windows side for real, under Wine: the registry, configuration across registry states,
// child processes with their environment and folder, taskkill, and the executable's resources.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "backend/launch.hpp"
#include "backend/shutdown.hpp"
#include "backend/startup.hpp"
#include "config/config_store.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/sha256.hpp"
#include "platform/single_instance.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"
#include "support/wait_for.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// This is the per-user key that the tests write and that the fixture deletes around each test.
constexpr const wchar_t* corvane_key = L"Software\\Corvane";

void write_raw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // The key is created if needed. An ASSERT here leaves only this helper, so the failure is
  // recorded but the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, corvane_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void write_text(const wchar_t* name, DWORD type, const std::wstring& text) {
  // The size is in bytes and counts the terminating null: "en" gives (2 + 1) * 2 = 6.
  write_raw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class RealRegistry : public ::testing::Test {
 protected:
  // Deleting the whole key before and after each test keeps it from seeing values left by another
  // test.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, corvane_key); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, corvane_key); }
  std::optional<std::string> read(const std::string& name) {
    auto key = registry.open_for_read();
    // With no key there is no value, and no read is made.
    return key ? platform::read_string_value(*key, name) : std::nullopt;
  }
  platform::WindowsRegistry registry;
};

TEST_F(RealRegistry, StringValuesDecodeByType) {
  EXPECT_FALSE(registry.open_for_read()) << "no key yet";
  write_text(L"Language", REG_SZ, L"en");
  EXPECT_EQ(read("Language"), "en");
  // REG_EXPAND_SZ comes back as stored, with no variable expansion.
  write_text(L"Language", REG_EXPAND_SZ, L"%USERPROFILE%");
  EXPECT_EQ(read("Language"), "%USERPROFILE%");
  const wchar_t multi[] = L"en\0fr\0";
  write_raw(L"Language", REG_MULTI_SZ, multi, sizeof multi);
  // REG_MULTI_SZ strings are joined with newlines, and the final empty terminator is dropped.
  EXPECT_EQ(read("Language"), "en\nfr");
  const DWORD number = 1;
  write_raw(L"Language", REG_DWORD, &number, sizeof number);
  // A value of a non-string type reads as no value.
  EXPECT_EQ(read("Language"), std::nullopt);
  // 3000 characters check that a long value comes back whole.
  write_text(L"Language", REG_SZ, std::wstring(3000, L'x'));
  EXPECT_EQ(read("Language"), std::string(3000, 'x'));
  // An unpaired high surrogate becomes U+FFFD in the UTF-8 result, and the characters around it
  // are kept.
  const wchar_t lone[] = {L'e', 0xD800, L'n', 0};
  write_raw(L"Language", REG_SZ, lone, sizeof lone);
  EXPECT_EQ(read("Language"), "e\xEF\xBF\xBDn");
  // write_string takes UTF-8, and "é" round-trips.
  EXPECT_TRUE(registry.write_string("Language", "é"));
  EXPECT_EQ(read("Language"), "é");
}

TEST_F(RealRegistry, ConfigurationAcrossRegistryStates) {
  testing::TempDir user;
  testing::EnvVar local("LOCALAPPDATA", user.path().string());
  // Only the registry and the file serve: the second member yields no path.
  const ConfigPlaces places{&registry, [] { return std::optional<fs::path>(); }};
  const fs::path file = user / "Corvane" / "config.json";
  LogCapture log;

  // Nothing stored: defaults, written to the file and to the registry.
  EXPECT_EQ(load_config(places), (AppConfig{"fr", "standard"}));
  // The first load stores only Language in the registry, so NetworkMode stays absent.
  EXPECT_EQ(read("Language"), "fr");
  EXPECT_EQ(read("NetworkMode"), std::nullopt);
  // Registry and file: the registry serves, the file is rewritten.
  EXPECT_EQ(load_config(places).language, "fr");
  // Four log lines cover both loads. The first load creates and saves the default; the second
  // reads the registry and saves again.
  EXPECT_EQ(
      log.out(),
      (std::vector<std::string>{
          "[Config] Aucun config.json, creation du defaut (fr)", "[Config] Saved language: fr",
          "[Config] Loaded from registry: language=fr", "[Config] Saved language: fr"}));

  write_text(L"Language", REG_SZ, L"en");
  testing::write_file(file, R"({"language":"en","network_mode":"isolated"})");
  // The registry's "en" matches the file, but the file's "isolated" is not kept. The result is
  // "standard", and the file is rewritten with it.
  EXPECT_EQ(load_config(places), (AppConfig{"en", "standard"}));
  EXPECT_EQ(testing::read_file(file),
            "{\n  \"language\": \"en\",\n  \"network_mode\": \"standard\"\n}");
  // A NetworkMode in the registry is read, so "offline" comes back.
  write_text(L"NetworkMode", REG_SZ, L"offline");
  EXPECT_EQ(load_config(places).network_mode, "offline");

  // An unreadable Language: the file serves.
  const DWORD number = 7;
  // A DWORD Language cannot be read as text, so the file's "de" is used instead.
  write_raw(L"Language", REG_DWORD, &number, sizeof number);
  testing::write_file(file, R"({"language":"de"})");
  EXPECT_EQ(load_config(places).language, "de");

  // set_app_language's save reaches the registry.
  ASSERT_TRUE(save_config({"en", "standard"}, places).has_value());
  EXPECT_EQ(read("Language"), "en");
}

// Copies the environment reporter to `target` and replaces any earlier copy, so one path can be
// reused between launches.
fs::path reporter_copy(const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(ENV_REPORTER_PATH, target, fs::copy_options::overwrite_existing);
  return target;
}

TEST(WindowsProcess, ServerStartsWithTokenModeAndItsFolder) {
  testing::TempDir app;
  const fs::path report = app / "report.txt";
  testing::EnvVar report_env("REPORT_FILE", report.string());
  // The test's own CORVANE_NETWORK_MODE is "inherited". The child reporting "offline" shows that
  // the passed mode takes its place.
  testing::EnvVar inherited("CORVANE_NETWORK_MODE", "inherited");
  reporter_copy(app / "backend" / "corvane_backend-x86_64-pc-windows-msvc.exe");
  BackendSettings settings;
  settings.app_dir = [&] { return app.path(); };
  LogCapture log;
  auto child = start_fastapi_server("tok-1", "offline", settings);
  ASSERT_TRUE(child.has_value()) << child.error();
  // The reporter exits 0 after writing its three lines.
  EXPECT_EQ(child->wait(), 0);
  std::ifstream seen(report);
  std::string token, mode, folder;
  std::getline(seen, token);
  std::getline(seen, mode);
  std::getline(seen, folder);
  EXPECT_EQ(token, "tok-1");
  EXPECT_EQ(mode, "offline");
  // The working folder is the server's own folder. fs::equivalent allows for a different spelling
  // of the same path.
  EXPECT_TRUE(fs::equivalent(folder, app / "backend")) << folder;
  // Windows file names and backslashes in the quoted form.
  ASSERT_GE(log.out().size(), 3u);
  // The third log line quotes the folder with each backslash doubled.
  EXPECT_EQ(
      log.out()[2], "[FastAPI] Mode STANDALONE detecte: \"" + [&] {
        std::string quoted;
        for (const char c : (app / "backend").string()) {
          if (c == '\\') quoted += '\\';
          quoted += c;
        }
        return quoted;
      }() + "\"");
}

TEST(WindowsProcess, CreationFailureCarriesTheSystemText) {
  testing::TempDir app;
  // A folder with the server's name cannot be started, so the creation error comes through.
  fs::create_directories(app / "corvane_backend.exe");  // a folder where the server should be
  BackendSettings settings;
  settings.app_dir = [&] { return app.path(); };
  LogCapture quiet;
  const auto child = start_fastapi_server("t", "m", settings);
  ASSERT_FALSE(child.has_value());
  // The error carries the system's text, with its code marked "(os error".
  EXPECT_NE(child.error().find("(os error"), std::string::npos) << child.error();
}

TEST(WindowsProcess, TaskkillEndsProcessesByNameButNotOthers) {
  testing::TempDir folder;
  // STAY_RUNNING keeps both copies alive, and REPORT_FILE is removed so they write nothing.
  testing::EnvVar stay("STAY_RUNNING", "1");
  testing::EnvVar no_report("REPORT_FILE", std::nullopt);
  auto stray = platform::spawn({reporter_copy(folder / "corvane_backend.exe"), {}, {}, {}, true});
  auto other = platform::spawn({reporter_copy(folder / "unrelated_server.exe"), {}, {}, {}, true});
  ASSERT_TRUE(stray.has_value() && other.has_value());
  // Handles opened with SYNCHRONIZE alone let the test wait for each process to end.
  HANDLE stray_handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(stray->id()));
  HANDLE other_handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(other->id()));
  // Only processes whose executable name matches are ended.
  platform::end_processes_named("corvane_backend.exe");
  EXPECT_EQ(WaitForSingleObject(stray_handle, 20000), WAIT_OBJECT_0);
  // A zero wait on the other process must time out, because it still runs.
  EXPECT_EQ(WaitForSingleObject(other_handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  other->terminate();
  EXPECT_EQ(other->wait(), 1) << "terminated with exit code 1";
  CloseHandle(stray_handle);
  CloseHandle(other_handle);
}

// However the shell ends (here TerminateProcess, as a crash), the server it tied to its life
// ends with it: the job's last handle closes with the process.
TEST(WindowsProcess, AServerTiedToTheShellEndsWhenTheShellIsKilled) {
  testing::TempDir folder;
  const fs::path report = folder / "held.txt";
  testing::EnvVar report_env("REPORT_FILE", report.string());
  testing::EnvVar stay("STAY_RUNNING", "1");
  // shell.exe starts server.exe, named by HOLD_CHILD, and writes its id. The helper clears
  // HOLD_CHILD and REPORT_FILE before starting it, so the server only stays running.
  testing::EnvVar held("HOLD_CHILD", reporter_copy(folder / "server.exe").string());
  auto shell = platform::spawn({reporter_copy(folder / "shell.exe"), {}, {}, {}, true});
  ASSERT_TRUE(shell.has_value()) << shell.error();
  // The holder's whole report: the server's id, or why it could not start it.
  std::string pid;
  // The reporter writes through a temporary file renamed into place, so a non-empty report is
  // always whole. Polling waits for a leading digit or "error".
  ASSERT_TRUE(testing::wait_for([&] {
    pid = fs::exists(report) ? testing::read_file(report) : "";
    return !pid.empty() &&
           (std::isdigit(static_cast<unsigned char>(pid[0])) || pid.starts_with("error"));
  })) << pid;
  // An "error" report means the holder could not start the server.
  ASSERT_EQ(pid.find("error"), std::string::npos) << pid;
  HANDLE server =
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WaitForSingleObject(server, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it runs";
  // TerminateProcess lets none of the shell's own code run, so nothing in the shell stops the
  // server itself.
  shell->terminate();
  shell->wait();
  // The server gets five seconds to end. If it outlives the shell, it is killed here so no process
  // is left behind.
  if (WaitForSingleObject(server, 5000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the server outlived the shell";
    TerminateProcess(server, 1);
  }
  CloseHandle(server);
}

// A second launch finds the first instance's mutex, asks it to come forward and ends.
TEST(WindowsInstance, ALaterLaunchAsksTheRunningOneToComeForward) {
  testing::TempDir folder;
  std::atomic<int> asked = 0;
  // This process claims first, and the callback counts how often a later launch asks it to come
  // forward.
  auto first = platform::claim_single_instance(
      {}, "", [&](const std::string&) { ++asked; }, std::chrono::seconds(5));
  ASSERT_EQ(first.outcome, platform::InstanceLaunch::Outcome::claimed) << first.detail;
  const fs::path report = folder / "claim.txt";
  testing::EnvVar report_env("REPORT_FILE", report.string());
  testing::EnvVar claim("CLAIM_INSTANCE", "1");
  // STAY_RUNNING is cleared so each helper exits after reporting.
  testing::EnvVar no_stay("STAY_RUNNING", std::nullopt);
  auto second = platform::spawn({reporter_copy(folder / "corvane.exe"), {}, {}, {}, true});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->wait(), 0);
  // The second launch found the claim held, asked, got an answer and exited 0.
  EXPECT_EQ(testing::read_file(report), "another_runs: it answered");
  // The callback ran once, for that single request.
  EXPECT_EQ(asked.load(), 1);

  // Once the first has let go (a relaunch), the next launch is the instance.
  first.claim->release();
  // This is the same path as the second launch; the copy replaces the earlier one.
  auto third = platform::spawn({reporter_copy(folder / "corvane.exe"), {}, {}, {}, true});
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_EQ(third->wait(), 0);
  // The report file is overwritten with the new outcome.
  EXPECT_EQ(testing::read_file(report), "claimed");
}

#ifdef STANDIN_SERVER_PATH
// How many processes run this executable name.
int processes_named(const std::wstring& name) {
  // Counts the entries in a snapshot of all processes whose executable name matches, ignoring
  // case.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) ++count;
  CloseHandle(snapshot);
  return count;
}

// The whole life of the real Windows stand-in through the core: CreateProcessW in its job,
// readiness over WinHTTP, the port found to be this server's, the hand-over, token-protected
// calls, and the stop sequence (the shutdown request, TerminateProcess, taskkill) leaving
// nothing behind.
TEST(WindowsServerLifecycle, StartVerifyHandOverCallAndStop) {
  testing::TempDir app;
  testing::TempDir user;
  testing::EnvVar local("LOCALAPPDATA", user.path().string());
  const std::wstring name = L"corvane_backend-x86_64-pc-windows-msvc.exe";
  const fs::path server = app / "binaries" / name;
  fs::create_directories(server.parent_path());
  fs::copy_file(STANDIN_SERVER_PATH, server);
  std::ofstream(app / "backend.manifest.json")
      << R"({"sha256":")" << platform::sha256_file(server).value() << "\"}";
  BackendSettings settings;
  settings.app_dir = [&] { return app.path(); };
  // A 100 ms pause between readiness attempts keeps the test short.
  settings.attempt_pause = std::chrono::milliseconds(100);
  // Wine's table of listeners names no owning process (its id is 0), so the check that the
  // listener is the child cannot pass here; what it reads of the table is checked below.
  settings.verify_server_identity = false;
  // Before the start, nothing listens on 8001.
  EXPECT_EQ(platform::port_holder(8001, nullptr), platform::PortHolder::nobody);

  auto splash = std::make_shared<testing::FakeWindow>("splashscreen");
  auto main = std::make_shared<testing::FakeWindow>("main");
  auto slot = std::make_shared<BackendProcess>();
  LogCapture log;
  run_backend_startup({splash, main, "fr", "lifecycle-token", "standard", slot}, settings);
  // The hand-over is the main window being sent to the server's address. On failure, the last
  // error log line shows why.
  ASSERT_EQ(main->scripts(),
            std::vector<std::string>{"window.location.replace('http://localhost:8001')"})
      << "no hand-over: " << (log.err().empty() ? "" : log.err().back());
  // The listener on 127.0.0.1:8001 is found (not that of an unknown owner: never the child's).
  EXPECT_EQ(platform::port_holder(8001, nullptr), platform::PortHolder::other);
  // Nothing listens on 8002, so only the server's port reads as held.
  EXPECT_EQ(platform::port_holder(8002, nullptr), platform::PortHolder::nobody);
  // Exactly one server process runs.
  EXPECT_EQ(processes_named(name), 1);

  // Returns the HTTP status, or 0 when no answer came at all.
  const auto call = [](const std::string& token) {
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:8001/api/local/api-access-config";
    if (!token.empty()) request.headers = {{"X-Corvane-Token", token}};
    auto answer = platform::http_request(request);
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(call("lifecycle-token"), 200);
  // A wrong or missing token is refused with 401.
  EXPECT_EQ(call("another-token"), 401);
  EXPECT_EQ(call(""), 401);

  // stop_backend must clear the slot's child, leave no process and free the port.
  stop_backend(slot.get(), settings);
  EXPECT_FALSE(slot->child.has_value());
  EXPECT_EQ(processes_named(name), 0) << "a server process was left";
  // 0 means the request got no answer: nothing listens on 8001 any more.
  EXPECT_EQ(call("lifecycle-token"), 0) << "the port still answers";
  EXPECT_EQ(platform::port_holder(8001, nullptr), platform::PortHolder::nobody);
}
#endif

// Read from corvane.exe where this build makes it (else from this test executable, built with
// the same resource script).
TEST(WindowsResources, VersionManifestAndIconReadBackFromTheExecutable) {
  wchar_t self[MAX_PATH];
#ifdef CORVANE_EXE_PATH
  // The path is copied into a fixed buffer, cut at MAX_PATH - 1 characters and null-terminated,
  // since the version calls read `self` as a C string.
  const std::wstring program = fs::path(CORVANE_EXE_PATH).wstring();
  program.copy(self, MAX_PATH - 1);
  self[std::min<size_t>(program.size(), MAX_PATH - 1)] = L'\0';
  // The file is loaded as data and image resources only, so none of its code runs while its
  // resources are read.
  HMODULE module =
      LoadLibraryExW(self, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
#else
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A null module makes FindResourceW search this test executable.
  HMODULE module = nullptr;
#endif
  DWORD ignored = 0;
  // A size of 0 would mean the file has no version resource.
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // Each string is read from the one string table named here. A name that is not found gives an
    // empty string.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"FileDescription"), L"Corvane");
  EXPECT_EQ(text(L"ProductName"), L"Corvane");
  EXPECT_EQ(text(L"FileVersion"), L"1.2.0");
  EXPECT_EQ(text(L"ProductVersion"), L"1.2.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The fixed version keeps major and minor in the high and low words of the MS part, so
  // 0x00010002 is 1.2. An LS part of 0 makes the last two parts 0, matching "1.2.0".
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);

  // Resource type 24 is RT_MANIFEST, and id 1 is the manifest applied to the program.
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(manifest);
  const std::string manifest_text(
      static_cast<const char*>(LockResource(LoadResource(module, manifest))),
      SizeofResource(module, manifest));
  // The manifest asks for version 6 of the common controls.
  EXPECT_NE(manifest_text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest_text.find("version=\"6.0.0.0\""), std::string::npos);

  // The icon group: one image, 256 x 198 at 32 bits (a width of 256 is stored as 0).
#pragma pack(push, 2)
  struct GroupEntry {
    // Packing by 2 matches the stored group layout: a 6-byte header, then 14-byte entries with no
    // padding between them.
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
  };
  struct GroupHeader {
    WORD reserved, type, count;
    GroupEntry entries[1];
  };
#pragma pack(pop)
  // Resource type 14 is RT_GROUP_ICON, the directory that lists each icon image.
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_TRUE(group);
  const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(module, group)));
  ASSERT_EQ(header->count, 1);
  // The width field is one byte, so 0 stands for 256.
  EXPECT_EQ(header->entries[0].width, 0);
  EXPECT_EQ(header->entries[0].height, 198);
  EXPECT_EQ(header->entries[0].bits, 32);
}

}  // namespace
}  // namespace corvane
