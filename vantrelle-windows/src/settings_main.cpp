// The settings dialog's program, which `orvex /c` runs in its place: sets up logging, shows
// the stored settings, without the command line's overrides, and stores what OK gives.
// Settings that cannot be read, and a save the store refuses, are told in the dialog and
// logged; a refused save keeps the dialog open. Whatever happens, it ends with exit code 0.
#include "platform/log/log.hpp"
#include "platform/registry/registry.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"
#include "vantrelle-windows/src/config_dialog.hpp"
#include "vantrelle-windows/src/settings_store.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

namespace vantrelle_windows {

namespace {

constexpr std::string_view log_target = "vantrelle_windows";

// What the settings dialog shows of the program.
constexpr DialogProduct product {
    .name = "Orvex",
    .version = "2.6.0-5",
    .legal_notice = "Copyright (C) Vantrelle",
};

void run_settings_dialog()
{
    auto const store = platform::registry::current_user_store();
    auto const stored = read_stored_settings(*store, settings_key_name, BUILTIN_FACE_OPTIONS);
    DialogStorage const storage {
        .unreadable = stored.unreadable ? std::optional(stored.unreadable->message) : std::nullopt,
        .save =
            [&](SettingsMap const& chosen) {
                return save_chosen_settings(*store, settings_key_name, BUILTIN_FACE_OPTIONS, chosen);
            },
    };
    auto const chosen = show_settings_dialog(product, BUILTIN_FACE_OPTIONS, stored.values, storage);
    if (!chosen)
        platform::log::error(log_target, "Cannot show settings dialog: {}", chosen.error());
}

}

}

int main()
{
    if (auto const installed = platform::log::install_from_environment(); !installed)
        std::fprintf(stderr, "%s\n", installed.error().c_str());
    vantrelle_windows::run_settings_dialog();
    return 0;
}
