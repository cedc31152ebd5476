// Texts handed to desktop services that may read markup or mnemonics: escaped
// so that a title coming from outside shows as written and cannot add links,
// images or accelerators.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// "&", "<" and ">" as entities (the notification body-markup subset and the
// tray tooltip).
std::string escape_markup(std::string_view text);

// Menu labels: "_" marks a mnemonic, so a literal one is doubled.
std::string escape_mnemonics(std::string_view text);

}  // namespace qv::platform
