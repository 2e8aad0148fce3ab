// The pieces a ConfigReport is made of, each in a file of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "config_report.h"
#include "settings/settings_file.h"

// Runs the settings reader's piece walk over the file being explained.
using PieceWalk = std::function<void(const SettingsPieceVisitor&)>;

// Every line that does not do what it looks like (line_checks.cpp), the
// first kWarningsKept of them; `leftOut` counts the rest. What a value does
// is told with `settings` (the file's, before the companion's claims) for the
// other keys.
std::vector<ConfigWarning> CheckLines(const PieceWalk& walk, const ModSettings& settings,
                                      std::size_t& leftOut);

// What a setting's final value does in a race (in_play.cpp).
std::string InPlay(const SettingDefinition& definition, const ModSettings& settings,
                   bool claimedByCompanion);
// What a course setting's `value` does in a race, the other settings as in
// `settings`: the same words as the effects table ("the game's course: ...").
std::string VariantEffect(const SettingDefinition& definition, int32_t value, const ModSettings& settings);

// Small text helpers shared by the checks and the reports (text_helpers.cpp).
std::string Lower(std::string_view text);
std::string_view TrimBlanks(std::string_view text);       // spaces and tabs
std::string_view TrimWhiteSpace(std::string_view text);   // and line ends, VT, FF
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
std::string ValueText(const SettingDefinition& definition, int32_t value);
