#pragma once
// Reads a face's <vantrelle> metadata out of its SVG text. Leniently: a child that cannot be
// used is passed over with a warning naming it and why; only a document that does not
// parse, an unresolved marker, and a rotation with both a pivot and a centre fail the face.
// Every formula is compiled and tried once at midnight while the face is read.
#include "platform/svg/svg.hpp"
#include "platform/xml/xml.hpp"
#include "vantrelle-core/src/metadata/model.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::metadata {

inline constexpr std::string_view parser_log_target = "vantrelle_core::metadata::parser";

// Receives every warning of a parse, besides the log (level warn, parser_log_target).
using WarningSink = std::function<void(std::string_view)>;

// A marker's bounding box in canvas units.
struct CanvasBox {
    float min_x = 0;
    float min_y = 0;
    float max_x = 0;
    float max_y = 0;

    CanvasPosition centre() const;
};

// Finds marker elements in a face document.
class MarkerLocator {
public:
    virtual ~MarkerLocator() = default;
    // None when no element has the id or it has no bounding box.
    virtual std::optional<CanvasBox> bounds(std::string_view id) const = 0;
};

// Opens a face document for its markers; asked only when an element needs a marker.
using MarkerLocatorFactory =
    std::function<std::expected<std::unique_ptr<MarkerLocator>, std::string>(std::string_view svg_text)>;

// The SVG renderer's view of the document (no fonts loaded): boxes of what a node paints,
// every transform and the viewBox applied.
std::expected<std::unique_ptr<MarkerLocator>, std::string> open_svg_markers(std::string_view svg_text);
// The same, parsed by `rasteriser`, which must outlive what the factory opens.
MarkerLocatorFactory svg_markers_in(platform::svg::Rasteriser& rasteriser);

struct FaceParseOptions {
    MarkerLocatorFactory open_markers = open_svg_markers;
    WarningSink warnings; // may be empty
};

// The face's metadata, read with the user's settings (which are not changed).
std::expected<FaceMetadata, std::string> parse_face_metadata(
    std::string_view svg_text, settings::SettingsMap const& settings, FaceParseOptions const& options = {});

// One `option` child as the face declares it.
struct DeclaredOption {
    std::string name;
    settings::OptionValue value;

    friend bool operator==(DeclaredOption const&, DeclaredOption const&) = default;
};

// The declarations with the user's settings applied, one for each, in the same order.
std::vector<DeclaredOption> apply_settings_to_face_options(std::span<DeclaredOption const> declared,
    settings::SettingsMap const& settings, WarningSink const& warn = {});

// The name and value of an `option` element; none for another tag, or with a warning for a
// refused option.
std::optional<DeclaredOption> parse_option_element(
    platform::xml::Document const& document, platform::xml::NodeIndex element, WarningSink const& warn = {});

// Attribute readers; each gives the value or the reason that refuses the child.
// The ids split at Unicode white space; absent or blank: "it needs id".
std::expected<std::vector<std::string>, std::string> parse_id_list(std::optional<std::string_view> attribute);
// Absent: none. Otherwise '+'? digits, trimmed, within 64 bits, as milliseconds.
std::expected<std::optional<Fade>, std::string> parse_fade_attribute(
    std::optional<std::string_view> attribute);
// Both given: the centre; neither: none; a value that is not a finite number or one alone
// is refused.
std::expected<std::optional<CanvasPosition>, std::string> parse_center(
    std::optional<std::string_view> center_x, std::optional<std::string_view> center_y);
std::expected<std::optional<GlyphPlacement>, std::string> parse_glyph_placement(
    std::optional<std::string_view> glyphs, std::optional<std::string_view> at, std::optional<Fade> fade);

// A 32-bit float in the face's number syntax (sign, digits with one optional point,
// exponent; or inf, infinity, nan in any case), trimmed; independent of the locale.
std::optional<float> parse_f32(std::string_view text);

// Helpers shared with the digital clock.
// An unprefixed attribute's value, or none.
std::optional<std::string_view> attribute_of(
    platform::xml::Document const& document, platform::xml::NodeIndex element, std::string_view name);
// ` id="..."` for a warning when the element has an id, else nothing.
std::string id_suffix(platform::xml::Document const& document, platform::xml::NodeIndex element);
// Logs the warning and hands it to the sink.
void report_warning(WarningSink const& warn, std::string_view text);

}
