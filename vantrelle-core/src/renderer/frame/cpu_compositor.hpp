#pragma once
// The frame's list drawn on the CPU, for a machine whose only device is a software one:
// every layer is laid straight into the window's shared-memory image, only inside the
// damaged rectangles, which are then put into the window. Images are premultiplied pixels
// in memory, in the window's byte order. Each layer is worked out once a frame and drawn over
// every rectangle it touches. A frame with a large damaged area is drawn in horizontal bands,
// on the event-loop thread and a small pool of threads that start with the compositor: the
// kernels give a pixel the same value whatever the rectangle it is drawn in, so bands give
// the bytes of one pass.
#include "platform/x11/window_image.hpp"
#include "vantrelle-core/src/renderer/frame/compositor.hpp"

#include <memory>
#include <vector>

namespace vantrelle_core::renderer::frame {

class BandWorkers;

class CpuImage final : public LayerImage {
public:
    CpuImage(uint32_t width, uint32_t height, std::vector<uint8_t> bgra,
        std::vector<platform::gpu::PixelRect> ink);
    // Premultiplied B, G, R, A bytes, rows width × 4 bytes apart.
    std::span<uint8_t const> pixels() const { return m_pixels; }

private:
    std::vector<uint8_t> m_pixels;
};

class CpuImageMaker final : public ImageMaker {
public:
    std::expected<SharedImage, std::string> make(PixelsView pixels, std::string_view label) const override;
    // As long as the longest side of a window image: no image is drawn larger than the window.
    uint32_t max_side() const override { return platform::x11::WindowImage::max_side; }
};

// How a frame is split into bands of rows, and when they are drawn on threads.
struct Banding {
    // Threads beside the event loop's: two, or one fewer than the processor has cores. Three
    // threads draw the built-in face at 3840x2160 in about 9 ms a frame, at close to 60 frames
    // a second; a fourth is faster still but costs more processor time than it saves.
    uint32_t helpers = default_helpers();
    // Damaged pixels from which a frame is drawn in bands. One core draws about a hundred
    // pixels of the built-in face a microsecond, so a smaller frame fits a display refresh on
    // one core, and bands would only cost the hand-over.
    uint64_t from_pixels = 1'000'000;
    // Damaged pixels of a band: every frame is drawn band after band, each with all its
    // layers while its rows are still in the cache; on the pool, a thread done early takes
    // the next band.
    uint32_t band_pixels = 1u << 16;

    static uint32_t default_helpers();
};

class CpuCompositor final : public Compositor {
public:
    // Draws into the window image; fails when it cannot be made for the window.
    static std::expected<std::unique_ptr<CpuCompositor>, std::string> create(
        platform::x11::WindowImage image, uint32_t width, uint32_t height, Banding banding = {});
    ~CpuCompositor() override;

    std::shared_ptr<ImageMaker const> images() const override { return m_images; }
    std::optional<uint64_t> device_memory() const override { return std::nullopt; }
    // What the window image holds.
    Capacity capacity() const override;
    uint32_t width() const override { return m_image.width(); }
    uint32_t height() const override { return m_image.height(); }
    void resize(uint32_t width, uint32_t height) override;
    std::expected<bool, std::string> begin_frame() override;
    bool end_frame(Frame const& frame, std::span<platform::gpu::PixelRect const> rects, bool whole) override;

    // The window image as last drawn: rows of row_words() words, each B, G, R, A in memory.
    std::span<uint32_t const> pixels() { return m_image.pixels(); }
    uint32_t row_words() const { return m_image.row_words(); }

    // Draws the look inside the rectangle of a target of the window's size.
    static void draw_look(std::span<uint32_t> target, uint32_t width, uint32_t height, std::size_t row_words,
        Frame const& frame, Look const& look, platform::gpu::PixelRect const& rect);

    // One kernel call of a frame, worked out before any is made.
    struct Step;

private:
    CpuCompositor(platform::x11::WindowImage image, Banding banding);
    // Draws the steps band after band: on the pool when the area is large, else on this thread.
    void draw_steps(uint64_t pixels);

    platform::x11::WindowImage m_image;
    Banding m_banding;
    std::unique_ptr<BandWorkers> m_workers;
    // The frame's disjoint rectangles in the window, and its kernel calls; kept for their memory.
    std::vector<platform::gpu::PixelRect> m_areas;
    std::vector<Step> m_steps;
    std::shared_ptr<CpuImageMaker const> m_images = std::make_shared<CpuImageMaker const>();
    // The image holds the last frame once one was put whole.
    bool m_holds_frame = false;
    // A cross-fade's old look, drawn whole.
    std::vector<uint32_t> m_old_look;
};

}
