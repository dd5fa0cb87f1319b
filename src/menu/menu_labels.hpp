#pragma once
// French and English labels of the menu bar, looked up by label key.
#include <map>
#include <string>
#include <string_view>

namespace corvane {

using MenuLabelTable = std::map<std::string_view, std::string_view>;

// The English column for exactly "en", the French column for every other code.
MenuLabelTable menu_label_table(std::string_view language);

// The label for `key`; a key without an entry yields the key itself.
std::string menu_label(const MenuLabelTable& table, std::string_view key);

}  // namespace corvane
