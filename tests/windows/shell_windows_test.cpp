// The Windows shell around its web view, under Wine (which has no WebView2 runtime): the menu
// bar built from the tree, the two windows' styles and sizes, the context-menu rule, and the
// program itself reporting the missing runtime without starting anything.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "menu/menu_model.hpp"
#include "platform/sha256.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/context_menu.hpp"
#include "shell/webview2/menu_bar.hpp"
#include "shell/webview2/native_window.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace shell::webview2;

// A menu as text: labels, separators as "-", submenus in brackets, command ids as "#id".
std::string describe(HMENU menu) {
  std::string out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t label[256] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    item.dwTypeData = label;
    item.cch = UINT(std::size(label));
    // Items are queried by position into a 256-character label buffer. A submenu handle leads to a
    // recursive description.
    GetMenuItemInfoW(menu, UINT(i), TRUE, &item);
    // Separators are tested first, as they carry no label.
    if (item.fType & MFT_SEPARATOR) {
      out += "-,";
    } else if (item.hSubMenu) {
      out += shell::webview2::narrow(label) + "[" + describe(item.hSubMenu) + "],";
    } else {
      out += shell::webview2::narrow(label) + "#" + std::to_string(item.wID) + ",";
    }
  }
  return out;
}

// The same tree as the core builds it, in the form `describe` gives, ids resolved by `menu`.
std::string expected(const Menu& entries, const NativeMenu& menu, UINT& next) {
  std::string out;
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntryKind::separator:
        out += "-,";
        break;
      case MenuEntryKind::submenu:
        out += entry.label + "[" + expected(entry.children, menu, next) + "],";
        break;
      case MenuEntryKind::command: {
        std::string label;
        // A literal '&' is doubled because Win32 reads a single one as a mnemonic marker. So "Code
        // & Propriété" must appear as "Code && Propriété".
        for (const char c : entry.label) label += c == '&' ? std::string("&&") : std::string(1, c);
        // Command ids are handed out one after another from `next`, in tree order, and each must
        // map back through dispatch_id_of to the entry's own id.
        EXPECT_EQ(dispatch_id_of(menu, next), entry.id);
        out += label + "#" + std::to_string(next++) + ",";
        break;
      }
      // Any other kind of entry is written as the placeholder the test swaps in for the four
      // editing items, so the two strings line up.
      default:
        out += "<editing>,";
        break;
    }
  }
  return out;
}

TEST(Win32MenuBar, BuiltFromTheTreeInBothLanguages) {
  for (const char* language : {"fr", "en"}) {
    SCOPED_TRACE(language);
    const Menu tree = build_app_menu(language);
    const NativeMenu menu = build_menu_bar(tree);
    ASSERT_NE(menu.bar, nullptr);
    // The bar holds 15 top-level entries in both languages.
    EXPECT_EQ(GetMenuItemCount(menu.bar), 15);
    std::string built = describe(menu.bar);
    // The four editing items, with their mnemonics and shortcuts.
    for (const auto& [label, id] :
         {std::pair{"Cu&t\tCtrl+X", edit_cut}, std::pair{"&Copy\tCtrl+C", edit_copy},
          std::pair{"&Paste\tCtrl+V", edit_paste},
          std::pair{"Select &All\tCtrl+A", edit_select_all}}) {
      // The editing items carry fixed ids, not ones from the counter. So each is found, checked
      // and replaced by "<editing>," before the comparison with the tree.
      const std::string item = std::string(label) + "#" + std::to_string(id) + ",";
      const auto at = built.find(item);
      ASSERT_NE(at, std::string::npos) << label;
      built.replace(at, item.size(), "<editing>,");
    }
    UINT next = first_menu_command;
    EXPECT_EQ(built, expected(tree, menu, next));
    // 116 command entries got counter ids, from first_menu_command to first_menu_command + 115.
    EXPECT_EQ(next - first_menu_command, 116u);
    // The id just past the last and the fixed editing ids resolve to no tree entry.
    EXPECT_FALSE(dispatch_id_of(menu, next).has_value());
    EXPECT_FALSE(dispatch_id_of(menu, edit_cut).has_value());
    DestroyMenu(menu.bar);
  }
  // A label's own ampersand reads as written, in French: "Code & Propriété Intellectuelle".
  const std::string french = describe(build_menu_bar(build_app_menu("fr")).bar);
  EXPECT_NE(french.find("Code && Propriété Intellectuelle#"), std::string::npos);
}

TEST(Win32MenuBar, EditingAcceleratorsAreTheUsualKeys) {
  HACCEL table = editing_accelerators();
  ASSERT_NE(table, nullptr);
  ACCEL entries[8];
  // The buffer has room for eight, so a table with more than four entries would show in the count.
  const int count = CopyAcceleratorTableW(table, entries, 8);
  ASSERT_EQ(count, 4);
  const std::pair<WORD, WORD> keys[] = {
      {'X', edit_cut}, {'C', edit_copy}, {'V', edit_paste}, {'A', edit_select_all}};
  for (int i = 0; i < count; ++i) {
    // Each entry needs both Ctrl and the virtual-key flag, and the keys follow the order cut,
    // copy, paste, select all.
    EXPECT_EQ(entries[i].fVirt & (FCONTROL | FVIRTKEY), FCONTROL | FVIRTKEY);
    EXPECT_EQ(entries[i].key, keys[i].first);
    EXPECT_EQ(entries[i].cmd, keys[i].second);
  }
  DestroyAcceleratorTable(table);
}

TEST(Win32Windows, MainAndSplashHaveTheirStylesSizesAndPlaces) {
  // The class uses DefWindowProcW, so windows made here get only default handling.
  ASSERT_TRUE(register_window_class(DefWindowProcW));
  // The work area starts at 0,0, so centring means left + right equals 1920 and top + bottom
  // equals 1040.
  const RECT work{0, 0, 1920, 1040};
  struct Case {
    WindowSpec spec;
    bool menu;
    bool frame, resizable;
  };
  const NativeMenu menu = build_menu_bar(build_app_menu("en"));
  // The main window has a caption, a resize border and the menu. The splash is a popup with none
  // of them.
  for (const Case& c : {Case{main_window_spec(), true, true, true},
                        Case{splash_window_spec(), false, false, false}}) {
    SCOPED_TRACE(c.spec.label);
    const WindowStyle style = window_style(c.spec);
    EXPECT_EQ((style.style & WS_CAPTION) == WS_CAPTION, c.frame);
    EXPECT_EQ((style.style & WS_THICKFRAME) != 0, c.resizable);
    EXPECT_EQ((style.style & WS_POPUP) != 0, !c.frame);

    // Centred on the work area, at 100 % and 150 %.
    for (const UINT dpi : {96u, 144u}) {
      const RECT place = window_rectangle(c.spec, c.menu, dpi, work);
      EXPECT_EQ(place.left + place.right, work.right) << dpi;
      EXPECT_EQ(place.top + place.bottom, work.bottom) << dpi;
      if (!c.frame) {
        // A frameless window's outer width is the spec width scaled by dpi / 96, so 800 at 144 dpi
        // gives 1200. A framed window's outer size includes its frame, so its size is checked
        // through the client area below.
        EXPECT_EQ(place.right - place.left, c.spec.width * int(dpi) / 96);
      }
    }

    // A real window: created hidden, its client area the requested width and height.
    HWND window = create_native_window(c.spec, c.menu ? menu.bar : nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "Windows error " << GetLastError();
    EXPECT_FALSE(IsWindowVisible(window));
    RECT client{};
    GetClientRect(window, &client);
    // The window's own DPI scales the expected client size, as the test cannot choose it.
    const int scale = int(dpi_for(window));
    EXPECT_EQ(client.right, c.spec.width * scale / 96);
    EXPECT_EQ(client.bottom, c.spec.height * scale / 96);
    EXPECT_EQ(GetMenu(window) != nullptr, c.menu);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(shell::webview2::narrow(title), "Corvane");
    // DestroyWindow also destroys a menu attached to the window. So the shared bar is detached
    // first and destroyed once, after the loop.
    if (c.menu) SetMenu(window, nullptr);
    DestroyWindow(window);
  }
  DestroyMenu(menu.bar);
}

TEST(Win32Windows, ContextMenusKeepEditingOnly) {
  // Editing entries and spelling suggestions are kept. Navigation, inspection, link, saving,
  // printing and sharing entries are dropped.
  for (const char* name : {"cut", "copy", "paste", "selectAll", "spellingSuggestion"})
    EXPECT_TRUE(keep_context_menu_entry(context_entry_of(name))) << name;
  for (const char* name : {"reload", "back", "inspectElement", "openLinkInNewWindow", "saveAs",
                           "print", "share", "saveImageAs", "copyLinkLocation"})
    EXPECT_FALSE(keep_context_menu_entry(context_entry_of(name))) << name;
}

// Runs a program with its error output in a file; its exit status once ended within `limit`.
std::optional<DWORD> run_program(const fs::path& program, const fs::path& error_file,
                                 DWORD limit_ms) {
  // The handle is inheritable, and the child is started with inheritance on, so it writes both its
  // output and its error output into the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = CreateFileW(error_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = error;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // The command line repeats the path in quotes, so a path with spaces stays one argument.
  std::wstring command = L"\"" + program.wstring() + L"\"";
  const BOOL started =
      CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     program.parent_path().wstring().c_str(), &startup, &process);
  // The child holds its own copy, so the parent's handle is closed at once, whether or not the
  // start worked.
  CloseHandle(error);
  // nullopt means the program either failed to start or kept running past the limit.
  if (!started) return std::nullopt;
  std::optional<DWORD> status;
  if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    status = code;
  } else {
    // A program past the limit is ended with code 1 and reported as nullopt, so a hang fails the
    // test instead of stalling it.
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

// The installed layout with the loader but no runtime: the fatal report, a non-zero exit within
// seconds, and the server never started.
TEST(Win32Program, WithoutTheWebView2RuntimeItReportsAndStartsNothing) {
  testing::TempDir user;
  testing::TempDir app;
  // Per-user data goes to a temporary folder.
  testing::EnvVar local("LOCALAPPDATA", user.path().string());
  testing::EnvVar quiet("CORVANE_NO_ERROR_DIALOG", "1");
  // The server's place holds the environment reporter, which writes REPORT_FILE only once started.
  // So if this file is absent, no server was launched.
  const fs::path report = app / "server-started.txt";
  testing::EnvVar report_env("REPORT_FILE", report.string());
  fs::copy_file(CORVANE_EXE_PATH, app / "corvane.exe");
  fs::copy_file(WEBVIEW2_LOADER_PATH, app / "WebView2Loader.dll");
  const fs::path server = app / "binaries" / "corvane_backend-x86_64-pc-windows-msvc.exe";
  fs::create_directories(server.parent_path());
  fs::copy_file(ENV_REPORTER_PATH, server);
  // The manifest holds the true hash of the copied server, so the missing runtime is left as the
  // thing to report.
  std::ofstream(app / "backend.manifest.json")
      << R"({"sha256":")" << platform::sha256_file(server).value() << "\"}";

  // Each run is bounded to thirty seconds; a timeout gives nullopt.
  const auto status = run_program(app / "corvane.exe", app / "stderr.txt", 30000);
  ASSERT_TRUE(status.has_value()) << "the program kept running";
  EXPECT_NE(*status, 0u);
  const std::string error = testing::read_file(app / "stderr.txt");
  EXPECT_NE(error.find("error while running Corvane application: the Microsoft Edge WebView2 "
                       "runtime is not installed"),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(report)) << "the server was started";

  // Without the loader beside it, the report names the missing file.
  fs::remove(app / "WebView2Loader.dll");
  // With the loader removed, the failure changes to one naming the loader.
  ASSERT_TRUE(run_program(app / "corvane.exe", app / "stderr.txt", 30000).has_value());
  EXPECT_NE(testing::read_file(app / "stderr.txt")
                .find("error while running Corvane application: the WebView2 loader "),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
