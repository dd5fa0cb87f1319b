#pragma once
// Menu labels as each toolkit must be given them to show them unchanged: the labels define no
// mnemonics, so the toolkit's mnemonic marker is escaped ("Logs & Audit" stays as it reads).
#include <string>
#include <string_view>

namespace corvane::shell {

enum class MenuToolkit {
  gtk,    // "_" marks a mnemonic; "__" is a plain underscore
  win32,  // "&" marks a mnemonic; "&&" is a plain ampersand
};

std::string toolkit_menu_label(std::string_view label, MenuToolkit toolkit);

}  // namespace corvane::shell
