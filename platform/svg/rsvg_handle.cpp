/*
 * Makes librsvg handles from in-memory SVG text, turns GErrors into message strings and reads a
 * document's own size, falling back to its viewBox.
 */
#include "platform/svg/rsvg_handle.hpp"

#include <algorithm>

namespace platform::svg {

// Takes ownership of the error and frees it. A null message gives the fallback.
std::string take_message(GError* error, std::string_view fallback)
{
    if (error == nullptr)
        return std::string(fallback);
    std::string message = error->message != nullptr ? error->message : std::string(fallback);
    g_error_free(error);
    return message;
}

std::expected<HandlePtr, std::string> handle_from_data(std::string_view text, double dpi)
{
    GError* error = nullptr;
    HandlePtr handle(rsvg_handle_new_from_data(reinterpret_cast<guint8 const*>(text.data()), text.size(), &error));
    if (!handle)
        return std::unexpected(take_message(error, "unknown error"));
    // An error set alongside a made handle is freed here so it does not leak.
    if (error != nullptr)
        g_error_free(error);
    // The DPI turns absolute units such as inches into pixels for the size queries.
    rsvg_handle_set_dpi(handle.get(), dpi);
    return handle;
}

std::optional<IntrinsicSize> intrinsic_size(RsvgHandle* handle)
{
    IntrinsicSize intrinsic;
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width {}, height {};
    RsvgRectangle viewbox {};
    rsvg_handle_get_intrinsic_dimensions(
        handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
    // The viewBox is kept even when a pixel size is found.
    if (has_viewbox)
        intrinsic.viewbox = Rect { viewbox.x, viewbox.y, viewbox.width, viewbox.height };
    // This query fails when a side is relative, for example in percent; the viewBox then stands
    // in.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &intrinsic.size.width, &intrinsic.size.height))
        return intrinsic;
    if (!has_viewbox)
        return std::nullopt;
    // Only a side given in percent contributes its fraction. Librsvg gives 2 for 200%, so width
    // 200% and height 50% yield max(1, 2, 0.5) = 2.
    auto const share = [](gboolean has, RsvgLength const& length) {
        return has && length.unit == RSVG_UNIT_PERCENT ? length.length : 1.0;
    };
    intrinsic.size = { viewbox.width, viewbox.height };
    intrinsic.percent_share = std::max({ 1.0, share(has_width, width), share(has_height, height) });
    return intrinsic;
}

}
