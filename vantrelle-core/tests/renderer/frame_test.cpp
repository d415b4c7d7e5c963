// An SVG face from its text to frames: the pending renderer with its loading indicator and
// first-drawing worker, then the clock renderer's frames, jobs, cross-fade and resize. Runs
// on a window of the test X server; jobs are held until the test runs them, time is set.
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/svg/badge.hpp"
#include "vantrelle-core/src/renderer/svg/pending.hpp"
#include "vantrelle-core/tests/renderer/frame_support.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <thread>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Only the second varies; hour and minute stay fixed, so every style expression these faces hold
// that reads `$second` decides the style alone. Example: at_second(40) makes `$second < 30` false
// and hides the dot of dot_face.
ClockTime at_second(uint32_t second) { return { .hour = 10, .minute = 8, .second = second }; }

// Appends `text` once per turn, so a `times` of zero or below gives an empty string; with 300 it
// builds the deep nesting of the parse-failure test.
std::string repeated(std::string_view text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// A 100 by 100 face with a dot that a show action hides from second 30 on.
std::string dot_face(
    std::string_view show_attributes = {}, std::string_view size = {}, std::string_view elements = {})
{
    // `size` lands among the attributes of the vantrelle block, `show_attributes` after the show
    // action's value, and `elements` after the show action. Example: dot_face(R"( fade="500")")
    // yields `<show id="dot" value="$second &lt; 30" fade="500"/>`.
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
<rect width="100" height="100" fill="#102030"/>
<circle id="dot" cx="30" cy="30" r="10" fill="#ffcc00"/>
<g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ffffff"/></g>
<metadata><vantrelle{}><show id="dot" value="$second &lt; 30"{}/>{}</vantrelle></metadata>
</svg>)",
        size, show_attributes, elements);
}

// Thin stripes that a third of the size blurs.
std::string striped_face()
{
    // x runs 0, 2, …, 98: fifty one-pixel white columns with one-pixel gaps, so neighbouring
    // pixels differ as much as they can at full size and detail_of drops once they are averaged.
    std::string body;
    for (int x = 0; x < 100; x += 2)
        body += fmt::format(R"(<rect x="{}" width="1" height="100" fill="#ffffff"/>)", x);
    return face_svg("", body);
}

// Each test gets a 300 by 300 window, a manual clock, threads held until the test runs them,
// offscreen frames and the fake renderers' record; the tests rely on this fixed window size for
// their expected face sizes.
class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // When there is no X server, the skip in SetUp keeps the test body from running at all.
        m_window = TestClockWindow::open(300, 300, why);
        if (!m_window)
            GTEST_SKIP() << why;
        // The first style is worked out at second 5 of a minute.
        auto const minute = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
        // Flooring to the minute and adding five seconds puts the wall clock at second 5 whatever
        // time the test runs, below the 30 at which dot_face hides its dot.
        m_clock->set(std::chrono::steady_clock::now(), minute + 5s);
    }

    // Every pending renderer made here shares the fixture's frames and held threads, so the first
    // drawing waits until the test runs it; with `fake_elements` the element and badge renderers
    // are fakes that report into m_calls.
    PendingSvgRendererTools tools(bool fake_elements)
    {
        // The frames are refused until `attach` is called (see take_ready), so any loading frame
        // drawn before that is not presented.
        PendingSvgRendererTools tools { .acquire = m_frames.acquire(),
            .compositor = frame::CompositorKind::Gpu };
        tools.preparation.start_thread = m_threads.starter();
        if (fake_elements) {
            // The options are copied into the factory now, so refuse_creation must be set before
            // this call; `refuse_all` is a shared pointer and still reaches the copies when set
            // later.
            tools.preparation.create_element = fake_element_factory(m_calls, m_fake);
            tools.preparation.create_badge = fake_badge_factory(m_calls, m_fake);
        }
        return tools;
    }

    // The fixture's window and clock go to every renderer, so handle_requests and clock advances
    // seen by a test are those of the renderer under test.
    std::expected<PendingSvgRenderer, RendererError> pending(std::string svg, bool fake_elements = true)
    {
        return PendingSvgRenderer::create(std::move(svg), {}, m_window, m_clock, tools(fake_elements));
    }

    // The renderer once its first drawing was made.
    std::unique_ptr<SvgClockRenderer> ready(std::string svg, bool fake_elements = true)
    {
        auto made = pending(std::move(svg), fake_elements);
        EXPECT_TRUE(made) << made.error().message;
        if (!made)
            return nullptr;
        // Running the held first-drawing body before the poll is what lets the poll see a result;
        // without it the poll reports pending and take_ready fails the test.
        m_threads.run_all();
        return take_ready(made->poll());
    }

    // The renderer a poll gave, with the test's frames made on its device.
    std::unique_ptr<SvgClockRenderer> take_ready(PollResult polled)
    {
        // Null unless the poll was ready; the expectation's text then tells a failure's message
        // apart from a poll still pending.
        auto* ready = std::get_if<PreparationReady<SvgClockRenderer>>(&polled);
        EXPECT_TRUE(ready) << (std::holds_alternative<PreparationFailed>(polled)
                ? std::get<PreparationFailed>(polled).message
                : "pending");
        if (!ready)
            return nullptr;
        auto const& gpu = gpu_context_of(*ready->renderer);
        // The offscreen texture has to live on the renderer's own device and use its surface
        // format and size; before this every acquired frame is refused, so nothing would be
        // presented.
        m_frames.attach(gpu.device, gpu.queue, gpu.config.format, { gpu.config.width, gpu.config.height });
        return std::move(ready->renderer);
    }

    // The parts of a clock renderer made here rather than by the pending renderer: a 4 by 4
    // white background and a fake renderer for the hand, for a face of 270 by 270.
    std::optional<SvgClockRendererParts> parts(std::string const& face)
    {
        // The GPU context and compositor are made here on the test window directly, not through
        // the pending renderer, so a test can change or wrap any part before building the
        // SvgClockRenderer.
        auto context = gpu::GpuContext::create(m_window);
        EXPECT_TRUE(context) << context.error().message;
        if (!context)
            return std::nullopt;
        auto compositor = frame::GpuCompositor::create(std::move(*context), m_frames.acquire());
        EXPECT_TRUE(compositor);
        if (!compositor)
            return std::nullopt;
        // 4 × 4 pixels of 4 bytes, every byte 255: an opaque white background.
        std::vector<std::byte> pixels(4 * 4 * 4, std::byte { 255 });
        auto background = (*compositor)->images()->make(frame::PixelsView { 4, 4, pixels }, "Background");
        EXPECT_TRUE(background);
        if (!background)
            return std::nullopt;
        ElementRenderers renderers;
        // Only the hand's fake renderer is given, with no badge, so m_calls counts the hand alone
        // until a resize makes renderers again through the factories.
        renderers.push_back(std::make_unique<FakeElementRenderer>("hand", m_calls, m_fake));
        auto metadata = metadata::parse_face_metadata(face, {});
        EXPECT_TRUE(metadata);
        if (!metadata)
            return std::nullopt;
        // The face size of 270 matches the 300 by 300 window; the tools carry only the thread
        // starter and clock, so a test that needs renderers made again on resize must set the
        // factories itself.
        return SvgClockRendererParts {
            .compositor = std::move(*compositor),
            .background = std::move(*background),
            .renderers = std::move(renderers),
            .element_svg = face,
            .background_svg = face,
            .style = { .source_svg = face, .metadata = std::move(*metadata) },
            .face_size = { 270, 270 },
            .tools = { .start_thread = m_threads.starter(), .clock = m_clock },
        };
    }

    std::shared_ptr<TestClockWindow> m_window;
    // A manual clock, so frame pacing and cross-fade opacity depend only on `set` and `advance` in
    // the tests, never on wall time.
    std::shared_ptr<timing::ManualClock> m_clock = std::make_shared<timing::ManualClock>();
    HeldThreads m_threads;
    OffscreenFrames m_frames;
    std::shared_ptr<FakeCalls> m_calls = std::make_shared<FakeCalls>();
    // Tests change this before calling pending or ready; see tools for which fields are taken by
    // copy.
    FakeOptions m_fake;
};

TEST_F(Frames, TheBuiltInFaceLogsItsElementsAndIsReadyAtTheFirstPollAfterItsDrawing)
{
    LogCapture log(engine_log);
    std::string const svg(vantrelle_windows::EMBEDDED_FACE_SVG);
    auto metadata = metadata::parse_face_metadata(svg, {});
    ASSERT_TRUE(metadata);
    auto made = pending(svg, false);
    ASSERT_TRUE(made) << made.error().message;

    // The count line must be followed directly by one line per element, in metadata order; the
    // loop steps the iterator once per element and compares each line.
    auto const messages = log.messages();
    auto found = std::ranges::find(
        messages, fmt::format("Found {} clock elements in metadata", metadata->elements.size()));
    ASSERT_NE(found, messages.end());
    for (auto const& element : metadata->elements) {
        ++found;
        ASSERT_NE(found, messages.end());
        EXPECT_EQ(*found, fmt::format("  - {}: {}", element.id, element.transform.fmt_debug()));
    }

    // The loading indicator drew its first frame at once and paces itself to 16 ms.
    auto const first = m_clock->now();
    // The loading indicator drew at creation, so its next frame is due 16 ms after the clock's
    // current time.
    EXPECT_EQ(made->next_loading_frame(), first + 16ms);
    // Polls with no time passing leave the due time where it is.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::holds_alternative<PreparationPending>(made->poll()));
    EXPECT_EQ(made->next_loading_frame(), first + 16ms);
    // At 16 ms the poll draws a loading frame and the due time moves to 32 ms; at 26 ms it is not
    // yet due, so it stays at 32.
    m_clock->advance(16ms);
    EXPECT_TRUE(std::holds_alternative<PreparationPending>(made->poll()));
    EXPECT_EQ(made->next_loading_frame(), first + 32ms);
    m_clock->advance(10ms);
    EXPECT_TRUE(std::holds_alternative<PreparationPending>(made->poll()));
    EXPECT_EQ(made->next_loading_frame(), first + 32ms);

    // The one held body is the first-drawing worker.
    ASSERT_EQ(m_threads.held(), 1u);
    m_threads.run_all();
    auto polled = made->poll();
    auto* ready = std::get_if<PreparationReady<SvgClockRenderer>>(&polled);
    ASSERT_TRUE(ready) << (std::holds_alternative<PreparationFailed>(polled)
            ? std::get<PreparationFailed>(polled).message
            : "pending");
    EXPECT_TRUE(log.contains_prefix("Startup: preview preparation took "));
    EXPECT_TRUE(log.contains_prefix("Startup: total "));
    // One renderer per metadata element plus the badge, as the face without elements shows with
    // the badge alone.
    EXPECT_EQ(ready->renderer->renderers().size(), metadata->elements.size() + 1);
    EXPECT_EQ(ready->renderer->face_size(), (PixelSize { 270, 270 }));

    // The beam reads milliseconds: frames every 16 ms.
    auto const& gpu = gpu_context_of(*ready->renderer);
    // Attached by hand, with the 300 by 300 window size, since this test polls itself instead of
    // using take_ready.
    m_frames.attach(gpu.device, gpu.queue, gpu.config.format, { 300, 300 });
    ready->renderer->render(at_second(5));
    EXPECT_EQ(ready->renderer->next_frame_time(), m_clock->now() + 16ms);
}

TEST_F(Frames, AFaceWithoutElementsPreparesOnlyTheBadgeAndClearsToItsColour)
{
    LogCapture log(engine_log);
    // `false` uses the engine's own renderers, so the badge here is a real BadgeRenderer.
    auto renderer = ready(face_svg("", R"(<circle cx="50" cy="50" r="10" fill="#ffffff"/>)"), false);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(log.count("No clock elements found in metadata - rendering as static SVG"), 1u);
    ASSERT_EQ(renderer->renderers().size(), 1u);
    EXPECT_TRUE(dynamic_cast<BadgeRenderer const*>(renderer->renderers()[0].get()));
    // No next frame time: nothing in this face animates, so a frame is drawn only when asked.
    EXPECT_EQ(renderer->next_frame_time(), std::nullopt);

    renderer->render(at_second(1));
    auto image = m_frames.last_presented();
    ASSERT_TRUE(image);
    // No background colour: opaque black outside the face.
    EXPECT_EQ(image->at(2, 2)[3], 255);
    EXPECT_EQ(image->at(2, 2)[0], 0);
    // (150, 150) falls on the white circle; channel 1 is green in both RGBA and BGRA orders, so
    // the surface format does not matter here.
    EXPECT_GT(image->at(150, 150)[1], 200);
}

TEST_F(Frames, AMetadataErrorFailsBeforeAnyGpuObjectExists)
{
    // A truncated document and a sprite whose attributes the metadata reader refuses: both must
    // fail at creation with kind Other.
    for (std::string svg : { std::string("<svg"),
             face_svg(R"(<sprite id="g" value="1" glyphs="font" at="nowhere"/>)", "<g id='g'/>") }) {
        auto made = pending(svg);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, RendererError::Other) << made.error().message;
    }
    // No surface was ever made on the window.
    EXPECT_EQ(m_window->handle_requests, 0);
}

TEST_F(Frames, AWorkerThatEndsWithoutAMessageIsAPanic)
{
    auto made = pending(dot_face());
    ASSERT_TRUE(made);
    // The first-drawing body is dropped unrun; its channel closes without a message, which the
    // poll reports as a panic.
    m_threads.drop_all();
    auto polled = made->poll();
    ASSERT_TRUE(std::holds_alternative<PreparationFailed>(polled));
    EXPECT_EQ(std::get<PreparationFailed>(polled).message, "Renderer preparation panicked");
}

// The metadata reader takes it, the SVG renderer refuses its nesting.
TEST_F(Frames, AFaceWhoseBackgroundDoesNotParseFailsWithTheParsersText)
{
    // 300 levels of nesting: creation succeeds, and the failure only comes from the worker after
    // run_all.
    std::string const nested =
        fmt::format("{}<rect width='10' height='10'/>{}", repeated("<g>", 300), repeated("</g>", 300));
    auto made = pending(face_svg("", nested));
    ASSERT_TRUE(made) << made.error().message;
    m_threads.run_all();
    auto polled = made->poll();
    ASSERT_TRUE(std::holds_alternative<PreparationFailed>(polled));
    EXPECT_TRUE(std::get<PreparationFailed>(polled).message.starts_with("SVG does not parse: "))
        << std::get<PreparationFailed>(polled).message;
}

TEST_F(Frames, AFirstDrawingWithoutAThreadFailsWithTheSystemsText)
{
    *m_threads.refuse = true;
    auto made = pending(dot_face());
    ASSERT_TRUE(made) << made.error().message;
    auto polled = made->poll();
    ASSERT_TRUE(std::holds_alternative<PreparationFailed>(polled));
    EXPECT_EQ(std::get<PreparationFailed>(polled).message, "Resource temporarily unavailable");
}

TEST_F(Frames, AFailedDrawingPassesItsTextOn)
{
    // The `rotate` action makes "hand" an element, so the fake factory is asked for it and
    // refuses.
    m_fake.refuse_creation = { "hand" };
    auto made = pending(dot_face({}, {}, R"(<rotate id="hand" value="$second * 6"/>)"));
    ASSERT_TRUE(made);
    m_threads.run_all();
    auto polled = made->poll();
    ASSERT_TRUE(std::holds_alternative<PreparationFailed>(polled));
    EXPECT_EQ(std::get<PreparationFailed>(polled).message, "Element 'hand' cannot be made");
}

TEST_F(Frames, TheFirstFrameAsksForTheFullSizeBackgroundWhichIsSharper)
{
    LogCapture log(engine_log);
    auto renderer = ready(striped_face());
    ASSERT_TRUE(renderer);
    renderer->render(at_second(1));
    // The first frame shows the reduced preview and starts the full-size job, which stays held
    // until run_all.
    EXPECT_TRUE(renderer->full_size_job_running());
    EXPECT_TRUE(log.contains_prefix("Rendering full size background 270x270..."));
    auto preview = m_frames.last_presented();
    ASSERT_TRUE(preview);

    m_threads.run_all();
    renderer->render(at_second(2));
    EXPECT_FALSE(renderer->full_size_job_running());
    EXPECT_TRUE(log.contains_prefix("Full size background ready "));
    auto full = m_frames.last_presented();
    ASSERT_TRUE(full);
    // The full-size frame must have at least 1.5 times the preview's detail; the stripes are what
    // make the gap this large.
    EXPECT_GT(detail_of(*full), detail_of(*preview) * 3 / 2);

    // Asked for once only.
    renderer->render(at_second(3));
    EXPECT_EQ(m_threads.held(), 0u);
}

TEST_F(Frames, AFullSizeJobWithoutAThreadKeepsThePreview)
{
    LogCapture log(engine_log);
    auto renderer = ready(striped_face());
    ASSERT_TRUE(renderer);
    *m_threads.refuse = true;
    renderer->render(at_second(1));
    EXPECT_EQ(log.count("Full size background failed: Resource temporarily unavailable"), 1u);
    EXPECT_FALSE(renderer->full_size_job_running());
    EXPECT_EQ(*m_frames.presented, 1);
}

TEST_F(Frames, AStyleThatArrivesWhileTheFullSizeJobRunsCancelsIt)
{
    LogCapture log(engine_log);
    auto renderer = ready(dot_face());
    ASSERT_TRUE(renderer);
    // Second 10 starts the full-size job; second 40 changes the dot's show value, so a style job
    // starts while the full-size one is still held: two bodies.
    renderer->render(at_second(10));
    ASSERT_TRUE(renderer->full_size_job_running());
    renderer->render(at_second(40));
    EXPECT_EQ(log.count("The style of the clock changed, drawing it again"), 1u);
    ASSERT_TRUE(renderer->style_job_running());
    ASSERT_EQ(m_threads.held(), 2u);

    // Runs only the style job, the newer of the two; the full-size job stays held until run_all
    // below.
    m_threads.run_newest();
    renderer->render(at_second(41));
    EXPECT_FALSE(renderer->style_job_running());
    EXPECT_FALSE(renderer->full_size_job_running());
    EXPECT_TRUE(log.contains_prefix("New style drawn in "));

    // The full-size job finishes late; nobody listens.
    m_threads.run_all();
    renderer->render(at_second(42));
    EXPECT_FALSE(log.contains_prefix("Full size background ready "));
    EXPECT_EQ(m_threads.held(), 0u);
}

TEST_F(Frames, AStyleWithAFadeAndTheSameFaceSizeCrossFades)
{
    LogCapture log(engine_log);
    // The fade and the rotating hand give two renderers: the hand and the badge.
    auto renderer = ready(dot_face(R"( fade="500")", {}, R"(<rotate id="hand" value="$second * 6"/>)"));
    ASSERT_TRUE(renderer);
    ASSERT_EQ(renderer->renderers().size(), 2u);
    renderer->render(at_second(10));
    m_threads.run_all();
    renderer->render(at_second(40));
    ASSERT_TRUE(renderer->style_job_running());
    m_threads.run_all();

    // At second 41 the new and old hand and badge are all updated: 4 updates while fading, 2 once
    // it ends.
    int updates = m_calls->updates;
    renderer->render(at_second(41));
    ASSERT_TRUE(renderer->cross_fading());
    EXPECT_TRUE(log.contains_prefix("The old style fades out in 500ms"));
    EXPECT_FLOAT_EQ(*renderer->last_crossfade_opacity(), 1.0f);
    // The old hands are updated too: they keep moving while they fade.
    EXPECT_EQ(m_calls->updates - updates, 4);
    EXPECT_EQ(renderer->next_frame_time(), m_clock->now() + 16ms);

    struct Reading {
        std::chrono::milliseconds after;
        float opacity;
    };
    for (auto [after, opacity] :
        { Reading { 125ms, 0.75f }, Reading { 125ms, 0.5f }, Reading { 200ms, 0.1f } }) {
        m_clock->advance(after);
        renderer->render(at_second(41));
        ASSERT_TRUE(renderer->cross_fading());
        EXPECT_NEAR(*renderer->last_crossfade_opacity(), opacity, 1e-5f);
    }
    // Six frames: seconds 10, 40 and 41, then the three readings.
    EXPECT_EQ(*m_frames.presented, 6);

    // 450 + 50 = 500 ms: the fade has ended, only the new renderers are updated and nothing asks
    // for another frame.
    m_clock->advance(50ms);
    updates = m_calls->updates;
    renderer->render(at_second(41));
    EXPECT_FALSE(renderer->cross_fading());
    EXPECT_EQ(m_calls->updates - updates, 2);
    EXPECT_EQ(renderer->next_frame_time(), std::nullopt);
}

TEST_F(Frames, AStyleWithAnotherSizeFactorSwitchesAtOnce)
{
    // The size factor is 90 before second 30 and 80 after; at 80 the face is 0.8 × 300 = 240, and
    // a change of face size switches without a cross-fade even with a fade set.
    auto renderer = ready(dot_face(R"( fade="500")", R"x( size="if($second &lt; 30, 90, 80)")x"));
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->face_size(), (PixelSize { 270, 270 }));
    renderer->render(at_second(10));
    m_threads.run_all();
    renderer->render(at_second(40));
    m_threads.run_all();
    renderer->render(at_second(41));
    EXPECT_FALSE(renderer->cross_fading());
    EXPECT_EQ(renderer->face_size(), (PixelSize { 240, 240 }));
    EXPECT_FLOAT_EQ(renderer->size_factor(), 0.8f);
}

TEST_F(Frames, AFailingStyleKeepsTheLookAndIsNotTriedAgainUntilAValueChanges)
{
    LogCapture log(engine_log);
    auto renderer = ready(dot_face({}, {}, R"(<rotate id="hand" value="$second * 6"/>)"));
    ASSERT_TRUE(renderer);
    renderer->render(at_second(10));
    m_threads.run_all();
    *m_fake.refuse_all = true;
    renderer->render(at_second(40));
    m_threads.run_all();
    renderer->render(at_second(41));
    EXPECT_EQ(log.count("The clock keeps its look: Element 'hand' cannot be made"), 1u);
    EXPECT_FALSE(renderer->style_job_running());

    // Seconds 42 and 43 give the same values as the failed style, so no job is started and the
    // change is not logged again.
    renderer->render(at_second(42));
    renderer->render(at_second(43));
    EXPECT_EQ(m_threads.held(), 0u);
    EXPECT_EQ(log.count("The style of the clock changed, drawing it again"), 1u);

    *m_fake.refuse_all = false;
    // Back at second 10 the dot's value changes again, so the style is tried again even though the
    // clock went backwards.
    renderer->render(at_second(10));
    EXPECT_EQ(m_threads.held(), 1u);
    EXPECT_EQ(log.count("The style of the clock changed, drawing it again"), 2u);
}

TEST_F(Frames, AStyleJobWithoutAThreadKeepsTheLook)
{
    LogCapture log(engine_log);
    auto renderer = ready(dot_face());
    ASSERT_TRUE(renderer);
    renderer->render(at_second(10));
    m_threads.run_all();
    *m_threads.refuse = true;
    renderer->render(at_second(40));
    EXPECT_EQ(log.count("The clock keeps its look: Resource temporarily unavailable"), 1u);
    EXPECT_FALSE(renderer->style_job_running());
    renderer->render(at_second(41));
    EXPECT_EQ(log.count("The clock keeps its look: Resource temporarily unavailable"), 1u);
}

TEST_F(Frames, ResizesToAZeroSideOrTheSameSizeDoNothing)
{
    auto renderer = ready(dot_face());
    ASSERT_TRUE(renderer);
    // Captured after the renderer is ready, so only the resizes' own lines are counted.
    LogCapture log(engine_log);
    // A side of zero is ignored without a log line; the unchanged 300 by 300 size logs that it was
    // skipped.
    renderer->resize(0, 200);
    renderer->resize(200, 0);
    EXPECT_TRUE(log.lines().empty());
    renderer->resize(300, 300);
    EXPECT_EQ(log.messages(), (std::vector<std::string> { "Resize to unchanged size 300x300 - skipped" }));
    EXPECT_EQ(renderer->window_size(), (PixelSize { 300, 300 }));
}

TEST_F(Frames, AResizeDuringAStyleJobDropsItAndTheNextFrameWorksTheStyleOutWithoutAFade)
{
    LogCapture log(engine_log);
    auto renderer = ready(dot_face(R"( fade="500")", {}, R"(<rotate id="hand" value="$second * 6"/>)"));
    ASSERT_TRUE(renderer);
    renderer->render(at_second(10));
    m_threads.run_all();
    renderer->render(at_second(40));
    ASSERT_TRUE(renderer->style_job_running());
    int const prepares = m_calls->prepares;

    // 150 is the shorter side, so the face becomes 0.9 × 150 = 135; the frames are attached again
    // at the new size, or the next frames would not fit the texture.
    renderer->resize(200, 150);
    m_frames.attach(gpu_context_of(*renderer).device, gpu_context_of(*renderer).queue,
        gpu_context_of(*renderer).config.format, { 200, 150 });
    EXPECT_FALSE(renderer->style_job_running());
    EXPECT_EQ(renderer->window_size(), (PixelSize { 200, 150 }));
    EXPECT_EQ(renderer->face_size(), (PixelSize { 135, 135 }));
    // Both renderers were prepared again for the new size.
    EXPECT_EQ(m_calls->prepares - prepares, 2);
    for (auto phase :
        { "Resize: background preview took ", "Resize: element renderers took ", "Resize: total " })
        EXPECT_TRUE(log.contains_prefix(phase)) << phase;

    // The dropped job's result never shows.
    m_threads.run_all();
    renderer->render(at_second(41));
    EXPECT_EQ(log.count("The style of the clock changed, drawing it again"), 2u);
    ASSERT_TRUE(renderer->style_job_running());
    m_threads.run_all();
    renderer->render(at_second(42));
    EXPECT_FALSE(renderer->style_job_running());
    EXPECT_FALSE(renderer->cross_fading());
    EXPECT_TRUE(log.contains_prefix("New style drawn in "));
}

TEST_F(Frames, AnElementSvgThatNoLongerParsesLeavesTheRenderersAsTheyWere)
{
    LogCapture log(engine_log);
    // The renderer is built from parts here, not prepared, so m_calls starts at zero prepares.
    auto made = parts(dot_face());
    ASSERT_TRUE(made);
    // Only the element SVG is broken, so the failure comes at resize when the element renderers
    // are made again.
    made->element_svg = "<svg";
    SvgClockRenderer renderer(std::move(*made));
    renderer.resize(200, 200);
    EXPECT_TRUE(log.contains_prefix("Failed to parse SVG on resize: "));
    EXPECT_FALSE(log.contains_prefix("Resize: element renderers took "));
    EXPECT_EQ(m_calls->prepares, 0);
    // The background keeps its layout with them.
    EXPECT_EQ(renderer.face_size(), (PixelSize { 270, 270 }));
}

// A larger window makes every texture larger: past the budget the renderers and the face keep
// what they have, within it they are made again for the new size.
TEST_F(Frames, AResizePastTheTextureBudgetLeavesTheRenderersAsTheyWere)
{
    LogCapture log(engine_log);
    auto made = parts(dot_face({}, {}, R"(<rotate id="hand" value="$second * 6"/>)"));
    ASSERT_TRUE(made);
    // With the element descriptions and the fake factories set, a resize makes the hand and the
    // badge again through them.
    made->elements = metadata::clone_element_descriptions(made->style.metadata.elements);
    made->tools.create_element = fake_element_factory(m_calls, m_fake);
    made->tools.create_badge = fake_badge_factory(m_calls, m_fake);
    // The face-sized background and the hand's own box: 90 x 90 x 4 + 6 x 38 x 4 bytes in a
    // 100 x 100 window, 270 x 270 x 4 + 14 x 110 x 4 (297,760) in a 300 x 300 one.
    made->tools.texture_budget = 295'000;
    SvgClockRenderer renderer(std::move(*made));
    // A face of 90 by 90 (0.9 × 100), within the budget: both renderers are prepared.
    renderer.resize(100, 100);
    // The hand and the badge.
    EXPECT_EQ(m_calls->prepares, 2);
    EXPECT_TRUE(log.contains_prefix("Resize: element renderers took "));
    EXPECT_EQ(renderer.face_size(), (PixelSize { 90, 90 }));

    LogCapture larger(engine_log);
    // Over the budget: no prepare, and the face stays 90 by 90.
    renderer.resize(300, 300);
    EXPECT_EQ(m_calls->prepares, 2);
    EXPECT_TRUE(larger.contains_prefix("Failed to re-prepare the renderers on resize: Element 'hand' needs "
                                       "up to 0.0 MiB of textures at a face of 270x270"));
    EXPECT_FALSE(larger.contains_prefix("Resize: element renderers took "));
    EXPECT_EQ(renderer.face_size(), (PixelSize { 90, 90 }));
}

// Two parts, each a red square over a blue one of the background: where the parts and the
// background line up, no blue shows.
std::string covered_squares_face()
{
    // Each sprite has one frame, `a_0` or `b_0`, drawing a red square exactly over a blue one of
    // the background.
    return face_svg(R"(<sprite id="a" value="0"/><sprite id="b" value="0"/>)",
        R"(<rect width="100" height="100" fill="#000000"/>
<rect x="10" y="10" width="20" height="20" fill="#0000ff"/><rect x="60" y="60" width="20" height="20" fill="#0000ff"/>
<g id="a"><g id="a_0"><rect x="10" y="10" width="20" height="20" fill="#ff0000"/></g></g>
<g id="b"><g id="b_0"><rect x="60" y="60" width="20" height="20" fill="#ff0000"/></g></g>)");
}

struct Colours {
    int red = 0;
    int blue = 0;
};

// Frames are read back in the surface's byte order.
Colours colours_of(Image const& image, platform::gpu::TextureFormat format)
{
    // The BGRA formats keep blue in byte 0 and red in byte 2. Example: with Bgra8Unorm, red is
    // read from index 2.
    bool const bgra = format == platform::gpu::TextureFormat::Bgra8Unorm
        || format == platform::gpu::TextureFormat::Bgra8UnormSrgb;
    std::size_t const red = bgra ? 2 : 0;
    std::size_t const blue = bgra ? 0 : 2;
    Colours colours;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            auto const pixel = image.at(x, y);
            // A pixel counts only when one channel is above 200 and the other below 50, so black
            // and mixed pixels count as neither; the bool adds 0 or 1.
            colours.red += pixel[red] > 200 && pixel[blue] < 50;
            colours.blue += pixel[blue] > 200 && pixel[red] < 50;
        }
    }
    return colours;
}

// A resize to another shape whose drawing is refused or fails keeps the whole face as it was,
// background included, so its parts still cover what they covered; the next one that can be
// made takes them all to the new size together.
TEST_F(Frames, AResizeThatIsRefusedOrFailsLeavesTheWholeFaceAsItWas)
{
    // An empty `refused_part` refuses no element; a `budget` of none leaves the texture budget
    // unset.
    struct Case {
        std::string_view what;
        std::optional<uint64_t> budget;
        std::string refused_part;
    };
    // At 300 x 300 the face is 270 x 270 (some 320,000 bytes of textures), at 800 x 400
    // 360 x 360 (the background alone 518,400).
    Case const cases[] = {
        { "refused by the texture budget", 400'000, {} },
        { "the first part fails", {}, "a" },
        { "a later part fails", {}, "b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A flag of its own per case, so a refusal from one case does not carry into the next.
        auto refuse = std::make_shared<std::atomic<bool>>(false);
        auto made_tools = tools(false);
        made_tools.preparation.create_element = refusing_element_factory(c.refused_part, refuse);
        made_tools.preparation.texture_budget = c.budget;
        auto made = PendingSvgRenderer::create(covered_squares_face(), {}, m_window, m_clock, made_tools);
        ASSERT_TRUE(made) << made.error().message;
        m_threads.run_all();
        auto renderer = take_ready(made->poll());
        ASSERT_TRUE(renderer);
        // The frame at second 1 starts the full-size job; after it runs, the frame at second 2
        // shows the full-size background.
        renderer->render(at_second(1));
        m_threads.run_all();
        renderer->render(at_second(2));
        auto const format = gpu_context_of(*renderer).config.format;
        auto before = m_frames.last_presented();
        ASSERT_TRUE(before);
        ASSERT_GT(colours_of(*before, format).red, 0);
        ASSERT_EQ(colours_of(*before, format).blue, 0);
        // Raw pointers of the parts, to check that a failed resize keeps the very same renderers.
        std::vector<ElementRenderer const*> parts;
        for (auto const& part : renderer->renderers())
            parts.push_back(part.get());

        LogCapture log(engine_log);
        *refuse = true;
        // 800 by 400 asks for a 360 by 360 face (0.9 × 400); the frames follow so the next frame
        // has the new size.
        renderer->resize(800, 400);
        m_frames.resize({ 800, 400 });
        EXPECT_TRUE(log.contains_prefix("Failed to re-prepare the renderers on resize: "));
        EXPECT_FALSE(log.contains_prefix("Resize: element renderers took "));
        // Face, background and parts all stay at 270, so the red squares still cover the blue
        // ones.
        EXPECT_EQ(renderer->face_size(), (PixelSize { 270, 270 }));
        EXPECT_EQ(renderer->background().width(), 270u);
        EXPECT_EQ(renderer->renderers().size(), parts.size());
        for (std::size_t i = 0; i < parts.size() && i < renderer->renderers().size(); ++i)
            EXPECT_EQ(renderer->renderers()[i].get(), parts[i]) << i;
        renderer->render(at_second(3));
        auto after = m_frames.last_presented();
        ASSERT_TRUE(after);
        EXPECT_GT(colours_of(*after, format).red, 0);
        EXPECT_EQ(colours_of(*after, format).blue, 0);

        // With the budget set, 700 by 400 would also give a 360 face (518,400 bytes for the
        // background alone, over 400,000), so the budget case stops here.
        if (c.budget)
            continue;
        *refuse = false;
        // Refusal lifted: 0.9 × 400 = 360, and the whole face moves to the new size together.
        renderer->resize(700, 400);
        m_frames.resize({ 700, 400 });
        EXPECT_EQ(renderer->face_size(), (PixelSize { 360, 360 }));
        // As after the first drawing, the frame at second 4 starts the full-size job and the one
        // at second 5 shows it.
        renderer->render(at_second(4));
        m_threads.run_all();
        renderer->render(at_second(5));
        auto resized = m_frames.last_presented();
        ASSERT_TRUE(resized);
        EXPECT_GT(colours_of(*resized, format).red, 0);
        EXPECT_EQ(colours_of(*resized, format).blue, 0);
    }
}

TEST_F(Frames, AFrameWhoseSurfaceTextureCannotBeHadIsSkipped)
{
    auto renderer = ready(dot_face());
    ASSERT_TRUE(renderer);
    *m_frames.refuse = 1;
    int const updates = m_calls->updates;
    renderer->render(at_second(1));
    EXPECT_EQ(*m_frames.presented, 0);
    // No updates either: a frame without a texture is skipped before the element renderers are
    // updated.
    EXPECT_EQ(m_calls->updates, updates);
    renderer->render(at_second(2));
    EXPECT_EQ(*m_frames.presented, 1);
    EXPECT_TRUE(m_frames.last_presented());
}

// Passes every call on to the compositor it wraps, but says a frame was not shown while told
// to, as a compositor whose put into the window failed does.
class UnshownFrames final : public frame::Compositor {
public:
    explicit UnshownFrames(std::unique_ptr<frame::Compositor> inner)
        : m_inner(std::move(inner))
    {
    }
    std::shared_ptr<frame::ImageMaker const> images() const override { return m_inner->images(); }
    std::optional<uint64_t> device_memory() const override { return m_inner->device_memory(); }
    frame::Capacity capacity() const override { return m_inner->capacity(); }
    uint32_t width() const override { return m_inner->width(); }
    uint32_t height() const override { return m_inner->height(); }
    void resize(uint32_t width, uint32_t height) override { m_inner->resize(width, height); }
    std::expected<bool, std::string> begin_frame() override { return m_inner->begin_frame(); }
    bool end_frame(
        frame::Frame const& frame, std::span<platform::gpu::PixelRect const> rects, bool whole) override
    {
        // The inner compositor is asked first, so the frame is still put out even when `fail`
        // makes the result false.
        return m_inner->end_frame(frame, rects, whole) && !fail;
    }

    // Set by the test before each frame; read at end_frame.
    bool fail = false;

private:
    std::unique_ptr<frame::Compositor> m_inner;
};

// The window may not show a frame the compositor could not show; the image still holds it,
// so only the clock knows that the next one must be drawn whole.
TEST_F(Frames, AFrameThatIsNotShownHasTheNextOneDrawnWhole)
{
    auto made = parts(dot_face());
    ASSERT_TRUE(made);
    // The GPU context is taken from the compositor before it is wrapped, while its type is still
    // GpuCompositor.
    auto const& gpu = dynamic_cast<frame::GpuCompositor const&>(*made->compositor).context();
    m_frames.attach(gpu.device, gpu.queue, gpu.config.format, { gpu.config.width, gpu.config.height });
    // Frames keep what the last presented one drew, so a frame may show only what changed.
    m_frames.keeps->store(true);
    auto compositor = std::make_unique<UnshownFrames>(std::move(made->compositor));
    auto* unshown = compositor.get();
    made->compositor = std::move(compositor);
    SvgClockRenderer renderer(std::move(*made));
    struct Step {
        char const* what;
        bool fail;
        bool whole;
    };
    Step const steps[] = {
        { "the first frame", false, true },
        { "a frame with nothing changed", false, false },
        { "a frame that is not shown", true, false },
        { "the frame after it", false, true },
        { "the next", false, false },
    };
    // Each frame is drawn at a new second; the dot stays shown before second 30 and the fake hand
    // draws the same, so only the first frame and the one after the unshown frame are expected
    // whole.
    uint32_t second = 1;
    for (auto const& step : steps) {
        unshown->fail = step.fail;
        renderer.render(at_second(second++));
        EXPECT_EQ(renderer.last_damage().whole, step.whole) << step.what;
    }
}

// The jobs on threads of their own while frames are drawn: what the ThreadSanitizer run
// looks at. The test knows when each job has ended, so frames are drawn until then and the
// next one takes what it sent, however long the job took.
TEST_F(Frames, JobsOnRealThreadsWhileFramesAreDrawn)
{
    LogCapture log(engine_log);
    GatedThreads threads;
    // Three bodies may run: the first drawing, the full-size job and the style job.
    threads.let_through(3);
    PendingSvgRendererTools made_tools { .acquire = m_frames.acquire(),
        .compositor = frame::CompositorKind::Gpu };
    // No fake factories: the engine's own renderers run on the worker threads.
    made_tools.preparation.start_thread = threads.starter();
    auto made = PendingSvgRenderer::create(
        dot_face(R"( fade="200")", {}, R"(<rotate id="hand" value="$second * 6"/>)"), {}, m_window, m_clock,
        made_tools);
    ASSERT_TRUE(made) << made.error().message;
    // Polls until the first-drawing body has run to its end; each poll before that must still be
    // pending.
    while (threads.finished() < 1) {
        ASSERT_TRUE(std::holds_alternative<PreparationPending>(made->poll()));
        std::this_thread::sleep_for(1ms);
    }
    auto renderer = take_ready(made->poll());
    ASSERT_TRUE(renderer);

    // Draws frames until `jobs` bodies have ended, then one more, which takes what the last job
    // sent however long it ran.
    auto frames_until_finished = [&](uint32_t second, std::size_t jobs) {
        do {
            renderer->render(at_second(second));
            std::this_thread::sleep_for(1ms);
        } while (threads.finished() < jobs);
        renderer->render(at_second(second));
    };
    // The first drawing and the full-size job.
    frames_until_finished(10, 2);
    EXPECT_FALSE(renderer->full_size_job_running());
    EXPECT_TRUE(log.contains_prefix("Full size background ready "));
    // Second 40 hides the dot and starts the style job, the third body; with a fade of 200 the new
    // style cross-fades.
    frames_until_finished(40, 3);
    EXPECT_FALSE(renderer->style_job_running());
    EXPECT_TRUE(log.contains_prefix("New style drawn in "));
    EXPECT_TRUE(renderer->cross_fading());
    // 300 ms is past the 200 ms fade, so the next frame ends it.
    m_clock->advance(300ms);
    renderer->render(at_second(40));
    EXPECT_FALSE(renderer->cross_fading());
}

}
}
