#pragma once
// The SVG renderer: parses SVG text from memory into a document, finds nodes by id with
// their bounding boxes, and renders the document or one node into a Pixmap.
//
// A document reads nothing but its own text: there is no base file, so <image> and
// XInclude cannot reach local files, only data: URLs. The raster images it decodes are held to
// its ImageLimits where they are decoded. A Document is used by one thread at a time; the
// system font database is the one thing documents share across threads.
#include "platform/svg/image_cap.hpp"
#include "platform/svg/pixmap.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::svg {

// Canvas units to pixels, as in cairo: x' = xx x + xy y + x0, y' = yx x + yy y + y0.
struct Transform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Transform scale(double s) { return { .xx = s, .yy = s }; }
    static Transform translate(double x, double y) { return { .x0 = x, .y0 = y }; }
    // This transform applied after `first`.
    Transform after(Transform const& first) const
    {
        return {
            .xx = xx * first.xx + xy * first.yx,
            .yx = yx * first.xx + yy * first.yx,
            .xy = xx * first.xy + xy * first.yy,
            .yy = yx * first.xy + yy * first.yy,
            .x0 = xx * first.x0 + xy * first.y0 + x0,
            .y0 = yx * first.x0 + yy * first.y0 + y0,
        };
    }
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

enum class NodeKind { Group, Other };

// The fonts installed on the system, loaded once per process on first use.
class FontDatabase {
public:
    // Builds the database the first time (other threads wait for it) and shares it after.
    static std::shared_ptr<FontDatabase const> system();

    std::size_t face_count() const { return m_face_count; }

private:
    explicit FontDatabase(std::size_t face_count)
        : m_face_count(face_count)
    {
    }
    std::size_t m_face_count = 0;
};

// A parsed document, wherever it is parsed and drawn: in this process (Document), or in a
// rasteriser process whose limits a hostile document meets. What ends a drawing for good (an
// image refused for its size, a rasteriser that ended or ran out of time) is kept as the
// refusal, which every later call fails with. Used by one thread at a time.
class Drawing {
public:
    virtual ~Drawing() = default;

    // The drawing's own size in canvas units (its width and height, else its viewBox).
    virtual Size size() const = 0;
    // The first refusal; none while everything fits.
    virtual std::optional<std::string> refusal() const = 0;
    // The pixels of the raster images decoded so far, each decoded image once.
    virtual std::uint64_t decoded_image_pixels() const = 0;
    // Lowers the pixels all of the drawing's images may take together.
    virtual void limit_image_pixels(std::uint64_t max_total_pixels) = 0;

    // The kind of the first element with this id; none when no element has it.
    virtual std::optional<NodeKind> node_kind(std::string_view id) const = 0;
    // What the node paints (strokes, effects and raster images included), in canvas units
    // with every transform applied; none when the node is missing or paints nothing (or its
    // images are refused).
    virtual std::optional<Rect> ink_bounds(std::string_view id) const = 0;
    // The box around everything the drawing draws (strokes left out), in canvas units;
    // none when it draws nothing.
    virtual std::optional<Rect> content_bounds() const = 0;

    // A new transparent pixmap of width × height with the whole drawing, or only the node of
    // that id at its place in the drawing, drawn on it; `transform` maps canvas units to pixels.
    virtual std::expected<Pixmap, std::string> draw(
        std::uint32_t width, std::uint32_t height, Transform const& transform) const = 0;
    virtual std::expected<Pixmap, std::string> draw_node(
        std::uint32_t width, std::uint32_t height, std::string_view id, Transform const& transform) const = 0;
};

struct ParseOptions {
    // Lay out text with the system fonts; a drawing without text does without them.
    bool fonts = false;
    // Elements of this local name (in any namespace) and everything in them are no part of
    // the drawing: they are left out, so none of their ids names a node.
    std::string_view private_element;
    ImageLimits image_limits;
};

// Where documents are parsed and drawn.
class Rasteriser {
public:
    virtual ~Rasteriser() = default;

    virtual std::expected<std::unique_ptr<Drawing>, std::string> parse(
        std::string_view text, ParseOptions const& options) = 0;
    // From now on, what it draws is held to its time budget afresh; a rasteriser in this
    // process has none.
    virtual void start_budget() { }
};

class Document final : public Drawing {
public:
    // `fonts` is held for text; pass it for documents that hold text elements. Elements of the
    // local name `private_element` (in any namespace) and everything in them are no part of
    // the drawing: they are left out, so none of their ids names a node. An image that would
    // decode past `image_limits` is not decoded: the call that meets it (this one, or a later
    // render) fails with the refusal, naming its size; `on_refusal` hears of it at once.
    // A document whose units the renderer cannot place exactly (a side past cairo's fixed
    // point without a viewBox to scale it, a viewBox so far from 0 that single-precision
    // positions across it run together) is refused, naming what is too large.
    static std::expected<Document, std::string> parse(std::string_view text,
        std::shared_ptr<FontDatabase const> fonts = {}, std::string_view private_element = {},
        ImageLimits const& image_limits = {}, RefusalHook on_refusal = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Size size() const override { return m_size; }
    std::optional<std::string> refusal() const override { return image_refusal(); }

    // The first image refused for its size, which every later render fails with; none while
    // every image decoded so far fits.
    std::optional<std::string> const& image_refusal() const;
    std::uint64_t decoded_image_pixels() const override;
    void limit_image_pixels(std::uint64_t max_total_pixels) override;

    std::optional<NodeKind> node_kind(std::string_view id) const override;
    std::optional<Rect> ink_bounds(std::string_view id) const override;
    std::optional<Rect> content_bounds() const override;

    std::expected<Pixmap, std::string> draw(
        std::uint32_t width, std::uint32_t height, Transform const& transform) const override;
    std::expected<Pixmap, std::string> draw_node(std::uint32_t width, std::uint32_t height,
        std::string_view id, Transform const& transform) const override;

    // Draws the whole document, or only the node of that id at its place in the drawing,
    // onto the pixmap; `transform` maps canvas units to pixels.
    std::expected<void, std::string> render(Pixmap& target, Transform const& transform) const;
    std::expected<void, std::string> render_node(
        Pixmap& target, std::string_view id, Transform const& transform) const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl, Size size);

    std::unique_ptr<Impl> m_impl;
    Size m_size;
};

// Parses into Documents in this process.
class InProcessRasteriser final : public Rasteriser {
public:
    std::expected<std::unique_ptr<Drawing>, std::string> parse(
        std::string_view text, ParseOptions const& options) override;
};

}
