#pragma once
// A <digital-clock> child: the face names the groups of the digits and the am/pm sign, and
// the formulas are written here. Each part becomes a Sprite element; the am/pm sign also a
// Show action, so that it is drawn only on a 12-hour clock. The clock follows a `format`
// formula that gives 12 or 24, so a face option (and a setting through it) switches it.
#include "platform/xml/xml.hpp"
#include "vantrelle-core/src/metadata/model.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <expected>
#include <string>
#include <vector>

namespace vantrelle_core::metadata {

// Appends one element per accepted part (and the am/pm part's Show action after its
// element); a refused part is warned about and skipped. A refusal of the whole clock (its
// format or fade) is the reason given back, and then nothing is appended.
std::expected<void, std::string> parse_digital_clock(platform::xml::Document const& document,
    platform::xml::NodeIndex clock, settings::SettingsMap const& face_options,
    std::vector<ElementDescription>& elements, std::vector<StyleAction>& actions,
    WarningSink const& warn = {});

}
