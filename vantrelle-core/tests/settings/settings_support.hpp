#pragma once
// Settings maps written inline in tests.
#include "vantrelle-core/src/settings/settings.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace vantrelle_core::settings::testing {

// A later entry of a name replaces an earlier one, as insert does.
inline SettingsMap settings_of(std::initializer_list<std::pair<std::string_view, OptionValue>> entries)
{
    SettingsMap map;
    for (auto const& [name, value] : entries)
        map.insert(name, value);
    return map;
}

}
