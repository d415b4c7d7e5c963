#pragma once
// Whether the user's clock shows 12 or 24 hours, as the operating system says.
#include "vantrelle-core/src/settings/settings.hpp"

#include <optional>
#include <string_view>

namespace vantrelle_core::settings {

// The operating system's answer; a narrow interface so tests can give their own.
class SystemLocale {
public:
    virtual ~SystemLocale() = default;
    // Hours12 or Hours24, or none when the system cannot be asked.
    virtual std::optional<TimeFormat> clock_hours() = 0;
};

// Asks the user's locale of this operating system.
class HostSystemLocale final : public SystemLocale {
public:
    std::optional<TimeFormat> clock_hours() override;
};

// The user's clock format (Hours24 when the system cannot say); logs it at info level.
TimeFormat system_time_format();
TimeFormat system_time_format(SystemLocale& locale);

// resolve_auto_time_format with the given system in place of the host's.
SettingsMap resolve_auto_time_format(SettingsMap map, SystemLocale& locale);

// A Windows time pattern ("h:mm:ss tt"): 12 hours when it holds the AM/PM designator 't'.
TimeFormat time_format_of_windows_pattern(std::string_view pattern);
// A POSIX strftime pattern ("%I:%M:%S %p"): 12 hours when it uses %p, %P, %r, %I or %l.
TimeFormat time_format_of_posix_pattern(std::string_view pattern);

inline constexpr std::string_view system_log_target = "vantrelle_core::settings::system";

}
