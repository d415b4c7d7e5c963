/*
 * Works out whether the user's clock shows 12 or 24 hours by reading the host locale's time
 * pattern and classifying it. On Windows that pattern comes from GetLocaleInfoEx for the user
 * default locale. Elsewhere it comes from nl_langinfo_l on a locale object built from the
 * environment's LC_TIME. system_time_format turns a missing answer into Hours24 and logs the
 * choice.
 */
#include "vantrelle-core/src/settings/system.hpp"

#include "platform/log/log.hpp"
#include "platform/text/utf16.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

#include <string>

namespace vantrelle_core::settings {

namespace {

#ifdef _WIN32
std::string to_utf8(wchar_t const* units, std::size_t count)
{
    return platform::text::utf16_to_utf8(
        count, [&](std::size_t i) { return static_cast<char16_t>(units[i]); });
}
#endif

}

std::optional<TimeFormat> HostSystemLocale::clock_hours()
{
#ifdef _WIN32
    wchar_t buffer[80] {};
    // On success the count includes the terminating null, which is why it is dropped below; zero
    // means the call failed.
    int const count = GetLocaleInfoEx(nullptr, LOCALE_STIMEFORMAT, buffer, 80);
    if (count < 1)
        return std::nullopt;
    // For example, "h:mm:ss tt" contains 't' and gives Hours12, while "HH:mm:ss" gives Hours24.
    return time_format_of_windows_pattern(to_utf8(buffer, static_cast<std::size_t>(count - 1)));
#else
    // The user's LC_TIME from the environment, without touching the process's own locale.
    locale_t const locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    char const* pattern = nl_langinfo_l(T_FMT, locale);
    std::optional<TimeFormat> format;
    if (pattern)
        format = time_format_of_posix_pattern(pattern);
    // The pattern is fully read above before the locale that owns its storage is freed.
    freelocale(locale);
    return format;
#endif
}

TimeFormat system_time_format()
{
    HostSystemLocale locale;
    return system_time_format(locale);
}

TimeFormat system_time_format(SystemLocale& locale)
{
    // A locale that cannot be asked gives nullopt, which falls back to Hours24 here.
    TimeFormat const format = locale.clock_hours().value_or(TimeFormat::Hours24) == TimeFormat::Hours12
        ? TimeFormat::Hours12
        : TimeFormat::Hours24;
    platform::log::info(
        system_log_target, "System time format: {} hours", format == TimeFormat::Hours12 ? "12" : "24");
    return format;
}

TimeFormat time_format_of_windows_pattern(std::string_view pattern)
{
    return pattern.find('t') != std::string_view::npos ? TimeFormat::Hours12 : TimeFormat::Hours24;
}

TimeFormat time_format_of_posix_pattern(std::string_view pattern)
{
    // For example, "%-I:%M %p" skips '-' and finds 'I', giving Hours12; "%H:%M:%S" finds only H, M
    // and S and gives Hours24.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        // Skip the flags, width and E/O modifiers of a conversion to reach its letter.
        std::size_t j = i + 1;
        while (j < pattern.size()
            && std::string_view { "_-0^#+EO0123456789" }.find(pattern[j]) != std::string_view::npos)
            ++j;
        // A trailing '%' with no letter after it ends the scan.
        if (j >= pattern.size())
            break;
        if (std::string_view { "pPrIl" }.find(pattern[j]) != std::string_view::npos)
            return TimeFormat::Hours12;
        // In "%%p" the second '%' is treated as the letter, so the loop resumes at 'p', which has
        // no '%' before it and is skipped.
        i = j; // "%%" is a literal percent sign
    }
    return TimeFormat::Hours24;
}

}
