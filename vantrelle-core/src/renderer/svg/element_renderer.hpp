#pragma once
// One moving part of an SVG face: it owns the images of that part, re-evaluates the part's
// formula once per frame and says what it draws as layers of the frame's list, which a
// compositor draws. Renderers are made and prepared on a worker thread and then used on the
// event-loop thread, so nothing they hold is tied to a thread.
#include "vantrelle-core/src/renderer/frame/layers.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/svg/damage.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/svg/raster.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::svg {

using vantrelle_core::svg::SvgTree;

struct GlyphSet;

// The glyph sets of one preparation, by glyph-set prefix; renderers prepared together share
// a set. Made empty for each preparation and never shared between two.
struct GlyphSetCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<GlyphSet const>, std::less<>> sets;
};

// What every renderer of one preparation is prepared from; renderers only read it, except
// for the glyph-set cache, which they lock and fill.
struct PrepareContext {
    // Makes the images of the compositor that draws them.
    std::shared_ptr<frame::ImageMaker const> images;
    // The styled, recoloured face; moving groups and hidden groups are still in it.
    std::string_view svg_text;
    SvgTree const& tree;
    GlyphSetCache& glyph_sets;
    // Where edited copies of the face (a digit's value) are drawn, now and after the
    // preparation; shared by the renderers of one preparation.
    std::shared_ptr<vantrelle_core::svg::SharedRasteriser> text_rasteriser;
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    // Window size times the size factor, rounded half away from zero, each at least 1.
    uint32_t canvas_width = 1;
    uint32_t canvas_height = 1;
    // The document fitted into the canvas; centred in the window.
    uint32_t face_width = 0;
    uint32_t face_height = 0;
    // Each part's own pixel box; Face draws each over the whole face, the reference the
    // own boxes are compared and measured against.
    vantrelle_core::svg::PartBox part_box = vantrelle_core::svg::PartBox::Own;
};

class ElementRenderer {
public:
    virtual ~ElementRenderer() = default;

    // Makes the images for the current window and face size; called once after creation (a
    // resize makes new renderers). On failure the renderer keeps what it had.
    virtual std::expected<void, std::string> prepare(PrepareContext const& context) = 0;
    // Evaluates the part's formula; a part that shows values draws a new image for a new one.
    virtual void update(ClockTime const& time) = 0;
    // Appends what the part draws after the last update, in drawing order. Never fails; a
    // renderer with nothing to draw appends nothing.
    virtual void draw(std::vector<frame::Layer>& layers) const = 0;
    // True while the part needs a frame every 16 ms rather than one per clock tick.
    virtual bool is_animating() const { return false; }

    // Where the part's pixels may land after the last update, and what decides them: worked
    // out from what it draws.
    DrawnState drawn_state() const;
};

// The number of frames "{id}_0", "{id}_1", ... of a sprite or glyph set up to the first gap:
// from 1 (also when frame 0 is missing) to 10 (frame 10 and later are never looked at).
uint32_t count_sprite_frames(SvgTree const& tree, std::string_view id);

using vantrelle_core::svg::saturating_u32;

// Where a part rasterised into `box` of the fitted canvas lies in the preparation's window.
gpu::PartPlacement part_placement(PrepareContext const& context, vantrelle_core::svg::PixelBox box);

// The window and face sizes a part is placed by, kept by a part that draws again later.
struct PartFrame {
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    uint32_t face_width = 0;
    uint32_t face_height = 0;

    static PartFrame of(PrepareContext const& context);
    gpu::PartPlacement placement(vantrelle_core::svg::PixelBox box) const;
};

// A part's image with its box on the canvas and its place in the window.
struct PartImage {
    frame::SharedImage image;
    vantrelle_core::svg::PixelBox box;
    gpu::PartPlacement placement;
};

// The part laid unturned at its place, over the face only.
frame::Layer part_layer(PartImage const& part);
// The fitted face in the window: left, top, right, bottom.
std::array<float, 4> face_clip(gpu::PartPlacement const& placement);

// Makes a part's image from its pixmap, labelled `label`. The pixmap can be freed as soon as
// this returns.
std::expected<PartImage, std::string> make_part(
    PrepareContext const& context, vantrelle_core::svg::BoxedElement const& part, std::string_view label);
std::expected<PartImage, std::string> make_part(frame::ImageMaker const& images, PartFrame const& frame,
    vantrelle_core::svg::BoxedElement const& part, std::string_view label);

// The pixmap as the bytes an image is made from.
frame::PixelsView pixels_of(vantrelle_core::svg::Pixmap const& pixmap);

}
