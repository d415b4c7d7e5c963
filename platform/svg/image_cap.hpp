#pragma once
// What the renderer may decode of a document's raster images. Every image loader announces
// an image's size before it allocates the pixels; while a DecodeScope is open on a thread, the
// images decoded there are counted against one document's limits, and one past them is
// stopped before its pixels exist. The count is taken where the pixels are made, so no
// spelling of a URL, style sheet or nesting of documents passes it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::svg {

struct ImageLimits {
    // One image: an 8,000 × 4,000 photograph passes. Decoding one takes about twice its
    // pixels' bytes at once, which a rasteriser process's memory holds.
    std::uint64_t max_pixels = 32'000'000;
    // All images of a document together, as the rasteriser keeps them decoded.
    std::uint64_t max_total_pixels = 48'000'000;
};

// Hears of a refusal the moment it is made.
using RefusalHook = std::function<void(std::string const& refusal)>;

// One document's images: what they have taken, and the first refusal, which stays.
class ImageBudget {
public:
    explicit ImageBudget(ImageLimits const& limits = {}, RefusalHook on_refusal = {})
        : m_limits(limits)
        , m_on_refusal(std::move(on_refusal))
    {
    }

    // Lowers the total (never raises it), for a caller whose own memory is smaller.
    void limit_total(std::uint64_t max_total_pixels);

    std::uint64_t decoded_pixels() const { return m_decoded; }
    std::optional<std::string> const& refusal() const { return m_refusal; }

    // An image of that size about to be decoded for `holder` (empty: the whole drawing), of
    // which `counted` pixels were counted before (an image announced again): counted and true,
    // or refused (the refusal kept) and false. After a refusal every later image is refused too.
    bool admit(std::int64_t width, std::int64_t height, std::string_view holder, std::uint64_t counted = 0);

private:
    ImageLimits m_limits;
    RefusalHook m_on_refusal;
    std::uint64_t m_decoded = 0;
    std::optional<std::string> m_refusal;
};

// While it lives, images decoded on this thread count against `budget`, and a refusal names
// `holder` (an element id; empty for the whole drawing). Scopes nest: the innermost counts.
class DecodeScope {
public:
    DecodeScope(ImageBudget& budget, std::string_view holder = {});
    ~DecodeScope();
    DecodeScope(DecodeScope const&) = delete;
    DecodeScope& operator=(DecodeScope const&) = delete;

private:
    ImageBudget& m_budget;
    std::string_view m_holder;
    DecodeScope* m_outer = nullptr;

    friend struct DecodeHook;
};

// The refusal of an image of that size past a limit.
std::string image_past_limit(std::string_view holder, std::uint64_t width, std::uint64_t height);

// The image formats a face may use; the loaders of every other format are switched off, so
// that a document from the internet reaches fewer decoders.
inline constexpr std::string_view face_image_formats[] = { "png", "jpeg", "gif", "webp", "svg" };

}
