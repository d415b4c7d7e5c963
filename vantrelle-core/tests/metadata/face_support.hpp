#pragma once
// Helpers of the face metadata tests: faces written inline, parses that record their
// warnings and count how often the SVG renderer was asked for markers.
#include "vantrelle-core/src/metadata/parser.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <locale.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantrelle_core::metadata::testing {

struct ParsedFace {
    std::expected<FaceMetadata, std::string> result;
    std::vector<std::string> warnings;
    int marker_opens = 0;
};

inline ParsedFace parse_face(std::string_view svg, settings::SettingsMap const& settings = {})
{
    ParsedFace parsed { .result = std::unexpected(std::string("not parsed")) };
    FaceParseOptions options {
        .open_markers =
            [&](std::string_view text) {
                ++parsed.marker_opens;
                return open_svg_markers(text);
            },
        .warnings = [&](std::string_view text) { parsed.warnings.emplace_back(text); },
    };
    parsed.result = parse_face_metadata(svg, settings, options);
    return parsed;
}

// An SVG document whose metadata holds `children`; `size` is the whole size attribute.
inline std::string face_svg(
    std::string_view children, std::string_view size = {}, std::string_view drawing = {})
{
    std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">)";
    svg += drawing;
    svg += "<metadata><vantrelle";
    if (!size.empty()) {
        svg += ' ';
        svg += size;
    }
    svg += '>';
    svg += children;
    svg += "</vantrelle></metadata></svg>";
    return svg;
}

inline std::string read_text_file(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The repository root, from this file's own path.
inline std::string repository_root()
{
    std::string path = __FILE__;
    auto const at = path.rfind("/vantrelle-core/tests/metadata/");
    return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

// Runs the calling thread under a German locale (decimal comma) while it lives.
class GermanLocale {
public:
    GermanLocale()
    {
        for (char const* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" }) {
            m_locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
            if (m_locale != static_cast<locale_t>(nullptr))
                break;
        }
        if (available())
            m_previous = uselocale(m_locale);
    }
    ~GermanLocale()
    {
        if (available()) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    GermanLocale(GermanLocale const&) = delete;
    GermanLocale& operator=(GermanLocale const&) = delete;

    bool available() const { return m_locale != static_cast<locale_t>(nullptr); }

private:
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

}
