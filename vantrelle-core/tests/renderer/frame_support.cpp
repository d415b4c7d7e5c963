#include "vantrelle-core/tests/renderer/frame_support.hpp"

#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <limits>

namespace vantrelle_core::renderer::svg::testing {

namespace pg = platform::gpu;

std::shared_ptr<TestClockWindow> TestClockWindow::open(uint32_t width, uint32_t height, std::string& why)
{
    if (!std::getenv("DISPLAY")) {
        why = "no X server (the test command runs under xvfb-run)";
        return nullptr;
    }
    auto window = gpu::testing::X11Window::open(width, height, why);
    if (!window)
        return nullptr;
    auto clock_window = std::shared_ptr<TestClockWindow>(new TestClockWindow);
    clock_window->m_window = std::move(window);
    clock_window->m_size = { width, height };
    return clock_window;
}

RawWindowHandle TestClockWindow::raw_window_handle() const
{
    ++handle_requests;
    return XlibWindowHandle { m_window->window() };
}

RawDisplayHandle TestClockWindow::raw_display_handle() const
{
    ++handle_requests;
    return XlibDisplayHandle { m_window->display(), m_window->screen() };
}

FakeElementRenderer::FakeElementRenderer(
    std::string id, std::shared_ptr<FakeCalls> calls, FakeOptions options)
    : m_id(std::move(id))
    , m_calls(std::move(calls))
    , m_options(std::move(options))
{
}

std::expected<void, std::string> FakeElementRenderer::prepare(PrepareContext const& context)
{
    int const done = m_calls->prepares++;
    if (std::ranges::find(m_options.refuse_preparation, m_id) != m_options.refuse_preparation.end())
        return std::unexpected(fmt::format("Element '{}' refuses to be prepared", m_id));
    if (m_options.prepares_before_failing && done >= *m_options.prepares_before_failing)
        return std::unexpected(fmt::format("Element '{}' refuses to be prepared again", m_id));
    std::vector<std::byte> pixels(4 * 4 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::byte { m_options.colour[i % 4] };
    auto image = context.images->make(
        frame::PixelsView { .width = 4, .height = 4, .data = pixels }, fmt::format("{} Texture", m_id));
    if (!image)
        return std::unexpected(image.error());
    m_image = std::move(*image);
    m_placement =
        PartFrame::of(context).placement({ .width = context.face_width, .height = context.face_height });
    return {};
}

void FakeElementRenderer::update(ClockTime const&) { ++m_calls->updates; }

void FakeElementRenderer::draw(std::vector<frame::Layer>& layers) const
{
    ++m_calls->renders;
    if (!m_image)
        return;
    auto const& p = m_placement;
    layers.push_back({
        .image = m_image.get(),
        .box = { p.face_origin[0], p.face_origin[1], p.face_size[0], p.face_size[1] },
        .clip = face_clip(p),
    });
}

ElementFactory fake_element_factory(std::shared_ptr<FakeCalls> calls, FakeOptions options)
{
    return [calls, options](ElementDescription description)
               -> std::expected<std::unique_ptr<ElementRenderer>, std::string> {
        if (options.refuse_all->load()
            || std::ranges::find(options.refuse_creation, description.id) != options.refuse_creation.end())
            return std::unexpected(fmt::format("Element '{}' cannot be made", description.id));
        ++calls->made;
        {
            std::scoped_lock lock(calls->mutex);
            calls->order.push_back(description.id);
        }
        return std::make_unique<FakeElementRenderer>(description.id, calls, options);
    };
}

BadgeFactory fake_badge_factory(std::shared_ptr<FakeCalls> calls, FakeOptions options)
{
    return [calls, options]() -> std::unique_ptr<ElementRenderer> {
        {
            std::scoped_lock lock(calls->mutex);
            calls->order.push_back("badge");
        }
        return std::make_unique<FakeElementRenderer>("badge", calls, options);
    };
}

namespace {

// Passes every call on to the renderer it wraps, but fails the preparation while told to.
class RefusingRenderer final : public ElementRenderer {
public:
    RefusingRenderer(
        std::string id, std::unique_ptr<ElementRenderer> inner, std::shared_ptr<std::atomic<bool>> refuse)
        : m_id(std::move(id))
        , m_inner(std::move(inner))
        , m_refuse(std::move(refuse))
    {
    }

    std::expected<void, std::string> prepare(PrepareContext const& context) override
    {
        if (m_refuse->load())
            return std::unexpected(fmt::format("Element '{}' refuses to be prepared", m_id));
        return m_inner->prepare(context);
    }
    void update(ClockTime const& time) override { m_inner->update(time); }
    void draw(std::vector<frame::Layer>& layers) const override { m_inner->draw(layers); }
    bool is_animating() const override { return m_inner->is_animating(); }

private:
    std::string m_id;
    std::unique_ptr<ElementRenderer> m_inner;
    std::shared_ptr<std::atomic<bool>> m_refuse;
};

}

ElementFactory refusing_element_factory(std::string refused_id, std::shared_ptr<std::atomic<bool>> refuse)
{
    return
        [refused_id, refuse](
            ElementDescription description) -> std::expected<std::unique_ptr<ElementRenderer>, std::string> {
            std::string id = description.id;
            auto made = create_element_renderer(std::move(description));
            if (!made || id != refused_id)
                return made;
            return std::make_unique<RefusingRenderer>(std::move(id), std::move(*made), refuse);
        };
}

struct OffscreenFrames::Shared {
    std::optional<gpu::testing::Offscreen> offscreen;
    pg::TextureFormat format = pg::TextureFormat::Bgra8Unorm;
    std::mutex mutex;
    PixelSize size;
    std::optional<pg::Texture> texture;
    bool presented = false;
    std::optional<std::vector<pg::PixelRect>> changed;
};

namespace {

class OffscreenFrame final : public FrameImage {
public:
    using OnPresent = std::function<void(std::optional<std::vector<pg::PixelRect>>)>;
    OffscreenFrame(pg::Texture const& texture, bool keeps, OnPresent on_present)
        : m_texture(texture)
        , m_keeps(keeps)
        , m_on_present(std::move(on_present))
    {
    }
    pg::Texture const& texture() const override { return m_texture; }
    void present() override { m_on_present(std::nullopt); }
    bool keeps_last_frame() const override { return m_keeps; }
    void present_changed(std::span<pg::PixelRect const> changed) override
    {
        if (!m_keeps)
            return present();
        m_on_present(std::vector<pg::PixelRect>(changed.begin(), changed.end()));
    }

private:
    pg::Texture const& m_texture;
    bool m_keeps = false;
    OnPresent m_on_present;
};

}

OffscreenFrames::OffscreenFrames()
    : m_shared(std::make_shared<Shared>())
{
}

void OffscreenFrames::attach(pg::Device device, pg::Queue queue, pg::TextureFormat format, PixelSize size)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->offscreen.emplace(
        gpu::testing::Offscreen { .device = std::move(device), .queue = std::move(queue) });
    m_shared->format = format;
    m_shared->size = size;
    m_shared->texture.reset();
}

void OffscreenFrames::resize(PixelSize size)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->size = size;
    m_shared->texture.reset();
    m_shared->presented = false;
}

AcquireFrame OffscreenFrames::acquire()
{
    return [shared = m_shared, refuse = refuse, acquired = acquired, presented = presented, keeps = keeps](
               pg::Surface const&) -> std::expected<std::unique_ptr<FrameImage>, std::string> {
        if (refuse->load() > 0) {
            --*refuse;
            return std::unexpected(std::string("Outdated: the test refuses this frame"));
        }
        std::scoped_lock lock(shared->mutex);
        if (!shared->offscreen)
            return std::unexpected(std::string("Lost: no device for test frames yet"));
        ++*acquired;
        if (!shared->texture)
            shared->texture =
                shared->offscreen->target(shared->size.width, shared->size.height, shared->format);
        bool const kept = keeps->load() && shared->presented;
        return std::make_unique<OffscreenFrame>(
            *shared->texture, kept, [shared, presented](std::optional<std::vector<pg::PixelRect>> changed) {
                ++*presented;
                std::scoped_lock lock(shared->mutex);
                shared->presented = true;
                shared->changed = std::move(changed);
            });
    };
}

std::optional<std::vector<pg::PixelRect>> OffscreenFrames::last_changed() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->changed;
}

std::optional<Image> OffscreenFrames::last_presented() const
{
    std::scoped_lock lock(m_shared->mutex);
    if (!m_shared->presented || !m_shared->texture)
        return std::nullopt;
    return m_shared->offscreen->read(*m_shared->texture);
}

struct HeldThreads::Shared {
    mutable std::mutex mutex;
    std::deque<std::move_only_function<void()>> bodies;
};

HeldThreads::HeldThreads()
    : m_shared(std::make_shared<Shared>())
{
}

HeldThreads::~HeldThreads() { drop_all(); }

ThreadStarter HeldThreads::starter()
{
    return [shared = m_shared, refuse = refuse](
               std::move_only_function<void()> body) -> std::expected<void, std::string> {
        if (refuse->load())
            return std::unexpected(std::string("Resource temporarily unavailable"));
        std::scoped_lock lock(shared->mutex);
        shared->bodies.push_back(std::move(body));
        return {};
    };
}

std::size_t HeldThreads::held() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->bodies.size();
}

bool HeldThreads::run_next()
{
    std::move_only_function<void()> body;
    {
        std::scoped_lock lock(m_shared->mutex);
        if (m_shared->bodies.empty())
            return false;
        body = std::move(m_shared->bodies.front());
        m_shared->bodies.pop_front();
    }
    body();
    return true;
}

bool HeldThreads::run_newest()
{
    std::move_only_function<void()> body;
    {
        std::scoped_lock lock(m_shared->mutex);
        if (m_shared->bodies.empty())
            return false;
        body = std::move(m_shared->bodies.back());
        m_shared->bodies.pop_back();
    }
    body();
    return true;
}

void HeldThreads::run_all()
{
    while (run_next()) { }
}

void HeldThreads::drop_all()
{
    std::deque<std::move_only_function<void()>> dropped;
    std::scoped_lock lock(m_shared->mutex);
    dropped.swap(m_shared->bodies);
}

struct GatedThreads::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t started = 0;
    std::size_t let_through = 0;
    std::size_t finished = 0;
};

GatedThreads::GatedThreads()
    : m_shared(std::make_shared<Shared>())
{
}

GatedThreads::~GatedThreads()
{
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->let_through = std::numeric_limits<std::size_t>::max();
    }
    m_shared->changed.notify_all();
}

ThreadStarter GatedThreads::starter()
{
    return [shared = m_shared](std::move_only_function<void()> body) -> std::expected<void, std::string> {
        std::size_t place = 0;
        {
            std::scoped_lock lock(shared->mutex);
            place = shared->started++;
        }
        auto started = start_detached_thread([shared, place, body = std::move(body)]() mutable {
            {
                std::unique_lock lock(shared->mutex);
                shared->changed.wait(lock, [&] { return place < shared->let_through; });
            }
            body();
            body = nullptr;
            {
                std::scoped_lock lock(shared->mutex);
                ++shared->finished;
            }
            shared->changed.notify_all();
        });
        if (!started) {
            std::scoped_lock lock(shared->mutex);
            --shared->started;
        }
        return started;
    };
}

std::size_t GatedThreads::started() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->started;
}

std::size_t GatedThreads::finished() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->finished;
}

void GatedThreads::let_through(std::size_t count)
{
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->let_through += count;
    }
    m_shared->changed.notify_all();
}

void GatedThreads::wait_finished(std::size_t count) const
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] { return m_shared->finished >= count; });
}

gpu::GpuContext const& gpu_context_of(SvgClockRenderer const& renderer)
{
    return dynamic_cast<frame::GpuCompositor const&>(renderer.compositor()).context();
}

uint64_t detail_of(Image const& image)
{
    uint64_t sum = 0;
    for (uint32_t y = 0; y + 1 < image.height; ++y) {
        for (uint32_t x = 0; x + 1 < image.width; ++x) {
            auto const here = image.at(x, y);
            auto const right = image.at(x + 1, y);
            auto const below = image.at(x, y + 1);
            for (int c = 0; c < 3; ++c)
                sum += static_cast<uint64_t>(std::abs(here[c] - right[c]) + std::abs(here[c] - below[c]));
        }
    }
    return sum;
}

std::string face_svg(std::string_view vantrelle, std::string_view body, int width, int height)
{
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">
{2}
<metadata><vantrelle>{3}</vantrelle></metadata>
</svg>)",
        width, height, body, vantrelle);
}

}
