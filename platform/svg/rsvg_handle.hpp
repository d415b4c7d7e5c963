#pragma once
// librsvg's document handle for this layer's .cpp files: owned, made from memory with no base
// file (so only data: URLs load), and its own size read as the drawing's.
#include "platform/svg/svg.hpp"

#include <librsvg/rsvg.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::svg {

struct HandleUnref {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, HandleUnref>;

// The handle at that DPI, or librsvg's error text.
std::expected<HandlePtr, std::string> handle_from_data(std::string_view text, double dpi);

// GError's message, the error freed; the fallback for none.
std::string take_message(GError* error, std::string_view fallback);

struct IntrinsicSize {
    Size size; // the width and height in absolute units, else the viewBox's
    // The largest share of the viewBox that a side given in percent asks for; 1 for none.
    double percent_share = 1;
    // The viewBox, when the document gives one.
    std::optional<Rect> viewbox;
};

// None when the document gives neither an absolute width and height nor a viewBox.
std::optional<IntrinsicSize> intrinsic_size(RsvgHandle* handle);

}
