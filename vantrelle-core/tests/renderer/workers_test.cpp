// The preparation workers and the element renderer factory, on the software Vulkan device.
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/svg/badge.hpp"
#include "vantrelle-core/src/renderer/svg/digit.hpp"
#include "vantrelle-core/src/renderer/svg/glyph.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/sprite.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"
#include "vantrelle-core/tests/renderer/frame_support.hpp"
#include "vantrelle-core/tests/svg/hostile_faces.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <thread>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

// Fixture that opens an element GPU before each test. Its helpers run the preparation jobs on the
// test thread, then read from the job's channel whatever was left there.
class Workers : public ::testing::Test {
protected:
    // If the device cannot be opened, the assertion ends the test with the reason before the body
    // runs, and m_gpu stays empty.
    void SetUp() override
    {
        std::string why;
        auto gpu = ElementGpu::open(why);
        ASSERT_TRUE(gpu) << why;
        m_gpu.emplace(std::move(*gpu));
    }

    // Every job in these tests is handed the same shared GPU. This relies on SetUp having filled
    // m_gpu.
    SharedGpu shared() const { return m_gpu->shared; }

    // The first style of a face, as the pending renderer works it out.
    StyledFace styled(std::string svg) const
    {
        auto metadata = metadata::parse_face_metadata(svg, {});
        EXPECT_TRUE(metadata) << metadata.error();
        StyleState style { .source_svg = std::move(svg), .metadata = std::move(*metadata) };
        // The clock time is fixed so each test's face gets the same first style. The update result
        // has two layers: success, and whether a style came out. Both are checked before the style
        // is moved out.
        auto update = style.update({ .hour = 10, .minute = 8, .second = 30 });
        EXPECT_TRUE(update && update->has_value());
        return std::move(**update);
    }

    // The same face for one more job.
    static StyledFace copy_of(StyledFace const& face)
    {
        // The element descriptions are cloned through the metadata helper rather than taken, so
        // the source face stays usable when a loop gives one copy to each job.
        return { face.element_svg, face.background_svg, metadata::clone_element_descriptions(face.elements),
            face.fade, face.size_factor };
    }

    // Runs a first drawing on this thread and gives what it sent.
    Received<PreparationMessage> first_drawing(StyledFace face, PixelSize window, PreparationTools tools = {})
    {
        // The GPU is passed as already shared, so the job never waits and has finished before
        // try_receive runs. The result is the message it sent or, if it sent none, the closed
        // state.
        auto [sender, receiver] = make_channel<PreparationMessage>();
        prepare_first_drawing(std::move(sender),
            { .background_svg = face.background_svg,
                .element_svg = face.element_svg,
                .elements = std::move(face.elements),
                .window = window,
                .size_factor = face.size_factor,
                .gpu = shared(),
                .tools = std::move(tools) });
        return receiver.try_receive();
    }

    // Runs a new style on this thread and gives what it sent.
    Received<PreparationMessage> new_style(StyledFace face, PixelSize window, PreparationTools tools = {})
    {
        // Same as first_drawing, but the whole styled face goes in as the new style instead of its
        // separate pieces.
        auto [sender, receiver] = make_channel<PreparationMessage>();
        prepare_new_style(std::move(sender),
            { .style = std::move(face), .window = window, .gpu = shared(), .tools = std::move(tools) });
        return receiver.try_receive();
    }

    // One of the two jobs that prepare a whole drawing: "first drawing" or "new style".
    Received<PreparationMessage> drawing_job(
        std::string_view job, StyledFace face, PixelSize window, PreparationTools tools = {})
    {
        // Any name other than "first drawing" runs the new-style job.
        if (job == "first drawing")
            return first_drawing(std::move(face), window, std::move(tools));
        return new_style(std::move(face), window, std::move(tools));
    }

    // Optional so it can be filled in SetUp once the device has opened.
    std::optional<ElementGpu> m_gpu;
};

// The names drawing_job accepts. Tests loop over both to check that the two jobs behave alike.
constexpr std::string_view drawing_jobs[] = { "first drawing", "new style" };

// Gives null when the channel held no message, whether nothing had arrived yet or it closed empty.
PreparationMessage* message_of(Received<PreparationMessage>& received)
{
    return std::get_if<PreparationMessage>(&received);
}

TEST_F(Workers, FirstDrawingOfTheBuiltInFaceLogsEveryElementAndPutsTheBadgeLast)
{
    // Captures the engine log so the order of the preparation's progress lines can be checked.
    LogCapture log(engine_log);
    auto face = styled(std::string(vantrelle_windows::EMBEDDED_FACE_SVG));
    std::vector<std::string> ids;
    // The ids are collected before the face is moved into the job, because the job consumes its
    // elements.
    for (auto const& element : face.elements)
        ids.push_back(element.id);
    ASSERT_FALSE(ids.empty());

    auto received = first_drawing(std::move(face), { 1000, 800 });
    auto* message = message_of(received);
    ASSERT_TRUE(message);
    if (auto* failed = std::get_if<Failed>(message))
        FAIL() << failed->message;
    auto& drawing = std::get<PreparedDrawing>(*message);
    // One renderer for each element plus the badge. The badge comes last and the built-in face's
    // first element is a hand.
    ASSERT_EQ(drawing.renderers.size(), ids.size() + 1);
    EXPECT_TRUE(dynamic_cast<BadgeRenderer*>(drawing.renderers.back().get()));
    EXPECT_TRUE(dynamic_cast<HandRenderer*>(drawing.renderers.front().get()));

    // The drawing is square, so the preview is a third of the canvas's short side.
    EXPECT_EQ(drawing.face_size, (PixelSize { 720, 720 }));
    EXPECT_EQ(drawing.preview.width(), 240u);
    EXPECT_EQ(drawing.preview.height(), 240u);

    std::vector<std::string> expected { "Rendering preview background...", "Creating element renderers..." };
    for (auto const& id : ids)
        expected.push_back(fmt::format("  Creating renderer for element '{}'", id));
    std::vector<std::string> seen;
    // Only the preview and renderer-creation lines are kept, so other log output cannot disturb
    // the order. The expected order is the background preview, then the creation header, then one
    // line per element in description order.
    for (auto const& line : log.messages()) {
        if (line.starts_with("Rendering preview") || line.starts_with("Creating element")
            || line.starts_with("  Creating renderer"))
            seen.push_back(line);
    }
    EXPECT_EQ(seen, expected);
    // Timing lines are matched only by prefix, because their durations vary from run to run.
    for (auto const& id : ids)
        EXPECT_TRUE(log.contains_prefix(fmt::format("  Element '{}' prepared in ", id))) << id;
}

TEST_F(Workers, AFaceWithoutElementsPreparesOnlyTheBadge)
{
    // An empty metadata argument declares no elements, so the only renderer made is the badge.
    auto received = first_drawing(
        styled(face_svg("", R"(<rect width="100" height="100" fill="#204080"/>)")), { 300, 300 });
    auto* message = message_of(received);
    ASSERT_TRUE(message);
    auto* drawing = std::get_if<PreparedDrawing>(message);
    // On failure the assertion prints the Failed text, to show why no drawing came out.
    ASSERT_TRUE(drawing) << (std::holds_alternative<Failed>(*message) ? std::get<Failed>(*message).message
                                                                      : "");
    ASSERT_EQ(drawing->renderers.size(), 1u);
    EXPECT_TRUE(dynamic_cast<BadgeRenderer*>(drawing->renderers[0].get()));
}

TEST_F(Workers, AnElementThatCannotBeDrawnFailsTheWholeDrawingWithItsText)
{
    // The styled face keeps a description of the hand, whose group is present in the text it was
    // styled from.
    auto face = styled(face_svg(
        R"(<rotate id="hand" value="$second * 6"/>)", R"(<g id="hand"><rect width="10" height="40"/></g>)"));
    // The group went missing from the text the renderers are drawn from.
    face.element_svg = face_svg("", R"(<rect width="100" height="100"/>)");
    // The fake badge factory records each call in calls->order. An empty order afterwards shows
    // the job stopped before reaching the badge.
    auto calls = std::make_shared<FakeCalls>();
    auto received =
        first_drawing(std::move(face), { 300, 300 }, { .create_badge = fake_badge_factory(calls) });
    auto* message = message_of(received);
    ASSERT_TRUE(message);
    auto* failed = std::get_if<Failed>(message);
    ASSERT_TRUE(failed);
    // The failure text has to name the element whose group could not be found.
    EXPECT_NE(failed->message.find("hand"), std::string::npos) << failed->message;
    // The preparation stopped there: no badge was made.
    EXPECT_TRUE(calls->order.empty());
}

TEST_F(Workers, ABackgroundThatDoesNotParseFailsWithTheParsersText)
{
    for (auto const& job : drawing_jobs) {
        auto face = styled(face_svg("", "<rect width='10' height='10'/>"));
        // A truncated document makes both jobs fail with the parser's prefixed text, not with a
        // later error.
        face.background_svg = "<svg";
        auto received = drawing_job(job, std::move(face), { 300, 300 });
        auto* message = message_of(received);
        ASSERT_TRUE(message) << job;
        auto* failed = std::get_if<Failed>(message);
        ASSERT_TRUE(failed) << job;
        EXPECT_TRUE(failed->message.starts_with("SVG does not parse: ")) << job << ": " << failed->message;
    }
}

// A first drawing that starts while the compositor is set up draws its preview and its parts
// meanwhile, keeping the parts' images as pixels; the compositor that comes makes them. A
// compositor that comes with another size of window has the parts made again for it.
TEST_F(Workers, AFirstDrawingBeforeTheGpuDrawsThePreviewAndThePartsMeanwhile)
{
    // One case: the window in the compositor handed over, how many times the fake factories make
    // parts, and the face size and preview side that result.
    struct Case {
        PixelSize handed;
        int made;
        PixelSize face;
        uint32_t preview;
    };
    // Worked numbers: 300x300 matches the window the worker started with, so parts are made once
    // and the face is 270 with a 90 preview. At 1000x800 the parts are made again (2), giving a
    // face of 720 and a preview of 240.
    for (auto const& c :
        { Case { { 300, 300 }, 1, { 270, 270 }, 90 }, Case { { 1000, 800 }, 2, { 720, 720 }, 240 } }) {
        SCOPED_TRACE(fmt::format("handed {}x{}", c.handed.width, c.handed.height));
        // The worker's line that it makes the parts opens the test's gate.
        std::mutex mutex;
        std::condition_variable changed;
        bool making_parts = false;
        // Each line is still passed to the engine log's own watch. The gate flag is set under the
        // mutex and then notified, so the test thread learns the worker has begun making parts
        // without a GPU.
        LogCapture log({ .filter = engine_log.filter, .watch = [&](std::string_view line) {
                            engine_log.watch(line);
                            if (line.find("Creating element renderers...") == std::string_view::npos)
                                return;
                            {
                                std::scoped_lock lock(mutex);
                                making_parts = true;
                            }
                            changed.notify_all();
                        } });
        auto face = styled(face_svg(R"(<rotate id="hand" value="$second * 6"/>)",
            R"(<g id="hand"><rect width="10" height="40"/></g>)"));
        auto calls = std::make_shared<FakeCalls>();
        auto [gpu_sender, gpu_receiver] = make_channel<ReadyGpu>();
        auto [sender, receiver] = make_channel<PreparationMessage>();
        // The GPU arrives through a channel, so the job blocks inside and must run on its own
        // thread. The test thread sends the GPU only once the gate is open.
        std::thread worker([&, sender = std::move(sender), gpu_receiver = std::move(gpu_receiver)]() mutable {
            prepare_first_drawing(std::move(sender),
                { .background_svg = face.background_svg,
                    .element_svg = face.element_svg,
                    .elements = std::move(face.elements),
                    .window = { 300, 300 },
                    .size_factor = face.size_factor,
                    .gpu = std::move(gpu_receiver),
                    .tools = { .create_element = fake_element_factory(calls),
                        .create_badge = fake_badge_factory(calls) } });
        });
        {
            std::unique_lock lock(mutex);
            // Waiting on the predicate covers both spurious wakeups and a notify that came before
            // the wait.
            changed.wait(lock, [&] { return making_parts; });
        }
        EXPECT_TRUE(log.contains("Rendering preview background..."));
        // While the compositor has not come, nothing is sent, even though the preview and parts
        // are already under way.
        EXPECT_TRUE(std::holds_alternative<NothingYet>(receiver.try_receive()));

        // Sending consumes the sender. Joining the worker before reading makes sure its message is
        // in the channel.
        std::move(gpu_sender).send({ .gpu = shared(), .window = c.handed });
        worker.join();
        auto received = receiver.try_receive();
        auto* message = message_of(received);
        ASSERT_TRUE(message);
        auto* drawing = std::get_if<PreparedDrawing>(message);
        ASSERT_TRUE(drawing) << (std::holds_alternative<Failed>(*message) ? std::get<Failed>(*message).message
                                                                          : "");
        EXPECT_EQ(calls->made, c.made);
        EXPECT_EQ(drawing->face_size, c.face);
        EXPECT_EQ(drawing->preview.width(), c.preview);
        // Every image drawn is the handed compositor's.
        std::vector<frame::Layer> layers;
        for (auto const& renderer : drawing->renderers)
            renderer->draw(layers);
        // The two renderers give two layers. Each image must be a GPU image, so no pixel image
        // kept while waiting reaches the drawing.
        ASSERT_EQ(layers.size(), 2u);
        for (auto const& layer : layers)
            EXPECT_NE(dynamic_cast<frame::GpuImage const*>(&layer.image->drawn()), nullptr);
    }
}

// The GPU could not be set up: nobody waits for the drawing.
TEST_F(Workers, AFirstDrawingWhoseGpuNeverComesEndsWithoutAMessage)
{
    auto face = styled(face_svg("", "<rect width='10' height='10'/>"));
    auto [gpu_sender, gpu_receiver] = make_channel<ReadyGpu>();
    {
        // The sender is dropped without sending, which closes the GPU channel. The job then
        // returns on this thread without blocking and sends nothing.
        auto gone = std::move(gpu_sender);
    }
    auto [sender, receiver] = make_channel<PreparationMessage>();
    prepare_first_drawing(std::move(sender),
        { .background_svg = face.background_svg,
            .element_svg = face.element_svg,
            .window = { 300, 300 },
            .gpu = std::move(gpu_receiver) });
    EXPECT_TRUE(std::holds_alternative<ClosedWithoutMessage>(receiver.try_receive()));
}

TEST_F(Workers, AnExceptionInAWorkerEndsItWithoutAMessage)
{
    auto face = styled(
        face_svg(R"(<rotate id="hand" value="0"/>)", R"(<g id="hand"><rect width="10" height="40"/></g>)"));
    // The factory throws instead of returning an error. The call below returns normally, so the
    // exception is caught inside the job, and the channel closes with no message.
    PreparationTools tools {
        .create_element = [](ElementDescription)
            -> std::expected<std::unique_ptr<ElementRenderer>, std::string> { throw std::bad_alloc(); },
    };
    auto received = first_drawing(std::move(face), { 300, 300 }, tools);
    EXPECT_TRUE(std::holds_alternative<ClosedWithoutMessage>(received));
}

TEST_F(Workers, AThreadThatCannotBeStartedGivesTheSystemsText)
{
    // The refuse flag is shared with every starter the held threads hand out. Setting it makes
    // each start fail, so all three start functions must return an error.
    HeldThreads threads;
    *threads.refuse = true;
    auto face = styled(face_svg("", "<rect width='10' height='10'/>"));
    auto first = start_first_drawing({ .background_svg = face.background_svg,
        .element_svg = face.element_svg,
        .window = { 300, 300 },
        .gpu = shared(),
        .tools = { .start_thread = threads.starter() } });
    ASSERT_FALSE(first);
    // The error carries the system's text for a refused thread start, unchanged.
    EXPECT_EQ(first.error(), "Resource temporarily unavailable");
    EXPECT_FALSE(
        start_full_size_background({ .start_thread = threads.starter() }, face.background_svg, { 10, 10 }));
    EXPECT_FALSE(start_new_style({ .style = face,
        .window = { 300, 300 },
        .gpu = shared(),
        .tools = { .start_thread = threads.starter() } }));
}

// The full-size background is held to the longest side of the compositor's images: the
// GPU's largest texture refuses what the CPU's window image holds.
TEST_F(Workers, AFullSizeBackgroundIsDrawnWithinTheLongestSideOfTheCompositorsImages)
{
    // A background 1000 units wide and one high, so a 9000-pixel width is only 9 pixels tall.
    auto face = styled(face_svg("", "<rect width='1000' height='1' fill='#ff0000'/>", 1000, 1));
    struct Case {
        char const* what;
        uint32_t max_side;
        bool drawn;
    };
    // The first limit comes from a default GPU limits value and the second from the CPU
    // compositor's image maker. The refusal text below shows the first is 8192, which is under
    // 9000.
    Case const cases[] = {
        { "the GPU's largest texture", platform::gpu::Limits {}.max_texture_dimension_2d, false },
        { "the CPU's window image", frame::CpuImageMaker {}.max_side(), true },
    };
    for (auto const& c : cases) {
        HeldThreads threads;
        auto job = start_full_size_background(
            { .start_thread = threads.starter() }, face.background_svg, { 9000, 9 }, c.max_side);
        ASSERT_TRUE(job) << c.what << ": " << job.error();
        // The held threads run here on the test thread, so the job's message is in the channel
        // before it is read.
        threads.run_all();
        auto received = job->try_receive();
        auto const* message = message_of(received);
        ASSERT_TRUE(message) << c.what;
        if (c.drawn) {
            auto const* background = std::get_if<FullSizeBackground>(message);
            ASSERT_TRUE(background) << c.what;
            EXPECT_EQ(background->background.width(), 9000u) << c.what;
        } else {
            auto const* failed = std::get_if<Failed>(message);
            ASSERT_TRUE(failed) << c.what;
            EXPECT_NE(
                failed->message.find("more than the largest texture of 8192 on a side"), std::string::npos)
                << c.what << ": " << failed->message;
        }
    }
}

TEST_F(Workers, RealThreadsReportThroughTheirChannels)
{
    auto face = styled(face_svg("", "<rect width='100' height='100' fill='#ff0000'/>"));
    auto full = start_full_size_background({}, face.background_svg, { 90, 90 });
    ASSERT_TRUE(full);
    auto style = start_new_style({ .style = face, .window = { 100, 100 }, .gpu = shared() });
    ASSERT_TRUE(style);
    // Polls every millisecond until the channel holds something other than nothing-yet. A channel
    // that closed empty also ends the loop.
    auto wait = [](PreparationReceiver& receiver) {
        for (;;) {
            auto received = receiver.try_receive();
            if (!std::holds_alternative<NothingYet>(received))
                return received;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto full_message = wait(*full);
    ASSERT_TRUE(message_of(full_message));
    auto* background = std::get_if<FullSizeBackground>(message_of(full_message));
    ASSERT_TRUE(background);
    EXPECT_EQ(background->background.width(), 90u);

    auto style_message = wait(*style);
    ASSERT_TRUE(message_of(style_message));
    auto* prepared = std::get_if<PreparedStyle>(message_of(style_message));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->background.width(), 90u);
    // A 100x100 window at a size factor of 0.9 gives a 90x90 face, and the background is drawn at
    // that size.
    EXPECT_EQ(prepared->face_size, (PixelSize { 90, 90 }));
    EXPECT_FLOAT_EQ(prepared->size_factor, 0.9f);
    EXPECT_EQ(prepared->renderers.size(), 1u);
}

TEST_F(Workers, FactoryChoosesByTransform)
{
    // Four elements in this order: a rotation, a text, a plain sprite, and a sprite with a glyph
    // set placed at a marker. The factory must choose a different renderer for each.
    auto face = face_svg(R"(<rotate id="h" value="0"/><text id="t" value="1"/><sprite id="s" value="1"/>
        <sprite id="g" value="1" glyphs="font" at="slot"/>)",
        R"(<g id="h"><rect width="1" height="9"/></g><text id="t" x="5" y="5">0</text><g id="s_0"/><g id="s"/>
        <g id="font_0"><rect width="2" height="2"/></g><rect id="slot" x="50" y="50" width="10" height="10"/><g id="g"/>)");
    auto metadata = metadata::parse_face_metadata(face, {});
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_EQ(metadata->elements.size(), 4u);
    auto made = [&](std::size_t i) {
        // The descriptions are cloned each time because the factory takes one by value, and the
        // metadata is used again below.
        return create_element_renderer(metadata::clone_element_descriptions(metadata->elements)[i]);
    };
    auto hand = made(0);
    auto digit = made(1);
    auto sprite = made(2);
    auto glyph = made(3);
    ASSERT_TRUE(hand && digit && sprite && glyph);
    EXPECT_TRUE(dynamic_cast<HandRenderer*>(hand->get()));
    EXPECT_TRUE(dynamic_cast<DigitRenderer*>(digit->get()));
    EXPECT_TRUE(dynamic_cast<SpriteRenderer*>(sprite->get()));
    EXPECT_TRUE(dynamic_cast<GlyphRenderer*>(glyph->get()));

    // A glyph placement whose marker position was never found.
    auto unresolved = metadata::clone_element_descriptions(metadata->elements)[3];
    // Clearing the resolved marker position makes the factory refuse with a text naming both the
    // marker and the element.
    unresolved.transform.sprite_if()->glyphs->position.reset();
    auto refused = create_element_renderer(std::move(unresolved));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Marker 'slot' of element 'g' was not resolved");
}

// A digital clock of 2,000 parts, each drawing its own ten face-sized frames: far more than
// any device has.
struct OversizedClock {
    // The number of parts. Each has ten frames, each covering a 100x100 rect.
    static constexpr int parts = 2000;
    std::string svg; // with the parts as sprites in its metadata
    std::vector<ElementDescription> elements;

    OversizedClock()
    {
        std::string body;
        std::string sprites;
        for (int part = 0; part < parts; ++part) {
            for (int f = 0; f < 10; ++f)
                body += fmt::format("<g id='d{}_{}'><rect width='100' height='100'/></g>", part, f);
            sprites += fmt::format(R"(<sprite id="d{}" value="0"/>)", part);
            // The descriptions are built alongside the text with the same ids, so the renderer
            // factory can be given them without parsing.
            elements.push_back(sprite(fmt::format("d{}", part), "0"));
        }
        svg = face_svg(sprites, body);
    }
};

// The sum is known from the descriptions, so nothing is made or rasterised: the refusal names
// the element that takes the drawing past half the device memory.
TEST_F(Workers, ADrawingPastHalfTheDeviceMemoryIsRefusedBeforeAnythingIsMade)
{
    uint64_t const memory = m_gpu->gpu.device.adapter_info().device_local_memory;
    ASSERT_GT(memory, 0u);
    PixelSize const face { 972, 972 };
    // Bytes of one face-sized frame at four bytes a pixel: 972 * 972 * 4 = 3,779,136, about 3.6
    // MiB, so ten frames are the 36.0 MiB in the message.
    uint64_t const frame = uint64_t { face.width } * face.height * 4;
    // The background comes first, then ten frames a part.
    uint64_t const parts_that_fit = (memory / 2 - frame) / (frame * 10);
    ASSERT_LT(parts_that_fit, uint64_t { OversizedClock::parts })
        << "the device has more memory than this face needs";

    OversizedClock clock;
    auto calls = std::make_shared<FakeCalls>();
    // The canvas of 1728x972 is 0.9 of the 1920x1080 window, and the face is its 972 short side.
    auto made = create_element_renderers(shared(), clock.svg, std::move(clock.elements), { 1920, 1080 },
        { 1728, 972 }, face,
        { .create_element = fake_element_factory(calls), .create_badge = fake_badge_factory(calls) });
    ASSERT_FALSE(made);
    // No fake was called: the budget is checked from the descriptions before any renderer is made.
    EXPECT_EQ(calls->made, 0);
    EXPECT_EQ(made.error(),
        fmt::format("Element 'd{}' needs up to 36.0 MiB of textures at a face of 972x972, which takes "
                    "the drawing past {:.1f} MiB, half of the GPU memory",
            parts_that_fit, static_cast<double>(memory / 2) / (1024.0 * 1024.0)));
}

TEST_F(Workers, BothDrawingJobsRefuseAFacePastTheBudgetBeforeRasterisingIt)
{
    // The clock is built only for its text. Each job below gets its own copy of the styled face.
    auto const face = styled(OversizedClock().svg);
    for (auto const& job : drawing_jobs) {
        LogCapture log(engine_log);
        auto calls = std::make_shared<FakeCalls>();
        auto received = drawing_job(job, copy_of(face), { 1920, 1080 },
            { .create_element = fake_element_factory(calls), .create_badge = fake_badge_factory(calls) });
        auto* message = message_of(received);
        ASSERT_TRUE(message) << job;
        auto* failed = std::get_if<Failed>(message);
        ASSERT_TRUE(failed) << job;
        EXPECT_TRUE(failed->message.starts_with("Element 'd")) << job << ": " << failed->message;
        EXPECT_EQ(calls->made, 0) << job;
        // No preview line was logged, so the refusal came before the background was rasterised.
        EXPECT_FALSE(log.contains_prefix("Rendering preview background")) << job;
    }
}

// Glyphs are drawn cropped to their boxes: a set of 24 x 40 glyphs is what its textures take,
// not ten face-sized frames, and a set counts once however many elements share it.
TEST_F(Workers, AGlyphSetIsEstimatedAsItsGlyphsAreDrawnAndOncePerPrefix)
{
    std::string body;
    // Ten glyphs of 24x40 units, each shifted 3 units from the last, sharing the prefix "font".
    for (int i = 0; i < 10; ++i)
        body += fmt::format(
            R"(<g id="font_{}"><rect x="{}" y="10" width="24" height="40" fill="#ffffff"/></g>)", i, 3 * i);
    body +=
        R"(<rect id="m1" width="1" height="1"/><rect id="m2" width="1" height="1"/><g id="a"/><g id="b"/>)";
    auto const svg = face_svg(
        R"(<sprite id="a" value="1" glyphs="font" at="m1"/><sprite id="b" value="1" glyphs="font" at="m2"/>)",
        body);
    auto metadata = metadata::parse_face_metadata(svg, {});
    ASSERT_TRUE(metadata) << metadata.error();

    // Worked numbers: each glyph comes out at 48x80 pixels, two pixels a unit, so the set takes 10
    // * 48 * 80 * 4 = 153,600 bytes.
    TestFace face(svg, 250, 200);
    TextureEstimateContext const at { .tree = face.tree,
        .canvas = { face.canvas_width, face.canvas_height },
        .face = { face.face_width, face.face_height } };
    std::vector<std::string> seen;
    uint64_t const estimate = estimated_texture_bytes(metadata->elements[0], at, seen);
    // The first call records the set's prefix in seen. The second element shares the set, so it
    // adds nothing.
    EXPECT_EQ(estimated_texture_bytes(metadata->elements[1], at, seen), 0u);

    // What the glyph renderer allocates for the set at the same sizes.
    auto renderer = create_element_renderer(metadata::clone_element_descriptions(metadata->elements)[0]);
    ASSERT_TRUE(renderer) << renderer.error();
    // Preparing at the same face makes the real allocation comparable to the estimate.
    ASSERT_TRUE((*renderer)->prepare(m_gpu->context(face)));
    auto const& set = *dynamic_cast<GlyphRenderer&>(**renderer).glyph_set();
    ASSERT_EQ(set.glyphs.size(), 10u);
    uint64_t allocated = 0;
    for (auto const& glyph : set.glyphs)
        allocated += uint64_t { glyph.image->width() } * glyph.image->height() * 4;
    EXPECT_EQ(estimate, allocated);
    EXPECT_EQ(estimate, 10u * 48 * 80 * 4);
}

TEST_F(Workers, EachKindOfElementIsEstimatedByWhatItsRendererHolds)
{
    auto const svg = face_svg(
        R"(<rotate id="h" value="0"/><text id="t" value="1"/><sprite id="s" value="1"/><sprite id="one" value="1"/>)",
        R"(<g id="h"><rect width="1" height="9"/></g><text id="t" x="5" y="5">0</text><g id="s"><g id="s_0"/><g id="s_1"/><g id="s_2"/></g><g id="one"/>)",
        200, 100);
    auto metadata = metadata::parse_face_metadata(svg, {});
    ASSERT_TRUE(metadata) << metadata.error();
    auto tree = vantrelle_core::svg::parse_svg_tree(svg);
    ASSERT_TRUE(tree);
    // A 200x100 face drawn 450 wide is 2.25 pixels a unit. One face-sized frame is 450 * 225 * 4 =
    // 405,000 bytes, and the background takes the same.
    TextureEstimateContext const at { .tree = *tree, .canvas = { 450, 300 }, .face = { 450, 225 } };
    uint64_t const frame = 450u * 225u * 4u;
    struct Case {
        std::string_view id;
        uint64_t bytes;
    };
    // A hand holds the box of its ink at 2.25 pixels a unit with a pixel around it (4 x 22),
    // a sprite one box per frame (at least one frame; a pixel for a frame that paints
    // nothing), a digit at most the face.
    for (auto [id, bytes] :
        { Case { "h", 4u * 22u * 4u }, Case { "t", frame }, Case { "s", 3u * 4u }, Case { "one", 4u } }) {
        // Looks the description up by its id. Every id in the cases is declared above.
        auto const& element = *std::ranges::find(metadata->elements, id, &ElementDescription::id);
        std::vector<std::string> seen;
        EXPECT_EQ(estimated_texture_bytes(element, at, seen), bytes) << id;
    }
    EXPECT_EQ(background_texture_bytes(at), frame);
}

// Many parts that share one small glyph set fit a budget of a few face-sized frames.
TEST_F(Workers, ADigitalClockOfSharedGlyphsFitsABudgetThatTenFacesWouldNot)
{
    std::string body = R"(<rect id="slot" width="1" height="1"/>)";
    for (int i = 0; i < 10; ++i)
        body += fmt::format(R"(<g id="font_{}"><rect x="10" y="10" width="24" height="40"/></g>)", i);
    std::string clock;
    for (int part = 0; part < 200; ++part) {
        clock += fmt::format(R"(<second2 id="p{}" glyphs="font" at="slot"/>)", part);
        body += fmt::format(R"(<g id="p{}"/>)", part);
    }
    // Two hundred elements all place glyphs from the one "font" set at the same marker.
    auto const svg = face_svg("<digital-clock>" + clock + "</digital-clock>", body, 500, 500);
    auto metadata = metadata::parse_face_metadata(svg, {});
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_EQ(metadata->elements.size(), 200u);
    auto tree = vantrelle_core::svg::parse_svg_tree(svg);
    ASSERT_TRUE(tree);
    PixelSize const face { 972, 972 };
    uint64_t const frame = uint64_t { face.width } * face.height * 4;
    TextureEstimateContext const at { .tree = *tree, .canvas = face, .face = face };
    // Two frames are enough, because the shared set is counted only once across all 200 parts.
    EXPECT_TRUE(check_texture_budget(metadata->elements, at, 2 * frame));
    // With a budget of a single frame, the first element counted, p0, is named in the refusal.
    auto refused = check_texture_budget(metadata->elements, at, frame);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Element 'p0' needs up to ")) << refused.error();
    // With no budget, no limit applies and the check passes.
    EXPECT_TRUE(check_texture_budget(metadata->elements, at, std::nullopt));
}

// The estimate of a hand or a sprite is the bytes of the textures its renderer makes, boxes
// clipped by the face's edge, turned by their group or off the face included.
TEST_F(Workers, AHandAndASpriteAreEstimatedAtTheTexturesTheirRenderersMake)
{
    struct Case {
        std::string_view what;
        std::string_view vantrelle;
        std::string_view body;
        PixelSize window;
        float size_factor = 1.0f;
    };
    constexpr std::string_view hand = R"(<rotate id="p" value="0"/>)";
    constexpr std::string_view sprite = R"(<sprite id="p" value="0"/>)";
    // Each case gets the estimator and the renderer to agree on boxes clipped by the face edge,
    // turned by a transform, lying off the face, and a sprite whose frames differ in size.
    Case const cases[] = {
        { "a hand inside the face", hand, R"(<g id="p"><rect x="40.3" y="10.6" width="4" height="40"/></g>)",
            { 300, 300 } },
        { "a hand over the face's edge", hand,
            R"(<g id="p"><rect x="90" y="-10" width="30" height="40"/></g>)", { 300, 300 } },
        { "a hand turned by its group", hand,
            R"svg(<g id="p" transform="rotate(30 50 50)"><rect x="48" y="10" width="4" height="40"/></g>)svg",
            { 400, 250 }, 0.9f },
        { "a hand off the face", hand, R"(<g id="p"><rect x="150" y="150" width="10" height="10"/></g>)",
            { 300, 300 } },
        { "a sprite of frames of three sizes", sprite,
            R"(<g id="p"><g id="p_0"><rect x="10" y="10" width="5" height="5"/></g>
            <g id="p_1"><circle cx="50" cy="50" r="20"/></g><g id="p_2"><rect x="0" y="0" width="100" height="100"/></g></g>)",
            { 333, 250 }, 0.9f },
    };
    for (auto const& c : cases) {
        auto const svg = face_svg(c.vantrelle, c.body);
        auto metadata = metadata::parse_face_metadata(svg, {});
        ASSERT_TRUE(metadata) << c.what << ": " << metadata.error();
        TestFace face(svg, c.window.width, c.window.height, c.size_factor);
        TextureEstimateContext const at { .tree = face.tree,
            .canvas = { face.canvas_width, face.canvas_height },
            .face = { face.face_width, face.face_height } };
        std::vector<std::string> seen;
        uint64_t const estimate = estimated_texture_bytes(metadata->elements[0], at, seen);

        auto renderer = create_element_renderer(metadata::clone_element_descriptions(metadata->elements)[0]);
        ASSERT_TRUE(renderer) << c.what << ": " << renderer.error();
        auto prepared = (*renderer)->prepare(m_gpu->context(face));
        ASSERT_TRUE(prepared) << c.what << ": " << prepared.error();
        std::vector<vantrelle_core::svg::PixelBox> boxes;
        // A hand gives its one box and a sprite one box per frame. The check that follows makes
        // sure one of the two casts matched.
        if (auto* made = dynamic_cast<HandRenderer*>(renderer->get()))
            boxes.push_back(made->box());
        auto* made = dynamic_cast<SpriteRenderer*>(renderer->get());
        for (size_t i = 0; made && i < made->frame_count(); ++i)
            boxes.push_back(made->frame_box(i));
        ASSERT_FALSE(boxes.empty()) << c.what;
        uint64_t allocated = 0;
        for (auto const& box : boxes)
            allocated += uint64_t { box.width } * box.height * 4;
        EXPECT_EQ(estimate, allocated) << c.what;
    }
}

// A face of many small hands and sprites: what they take, not a face-sized texture each.
std::string face_of_small_parts(int parts)
{
    std::string vantrelle;
    std::string body;
    for (int part = 0; part < parts; ++part) {
        // Each part adds two elements, a hand and a sprite, so 20 parts make 40 renderers plus the
        // badge.
        vantrelle += fmt::format(R"(<rotate id="h{0}" value="0"/><sprite id="s{0}" value="0"/>)", part);
        body +=
            fmt::format(R"(<g id="h{}"><rect x="{}" y="10" width="2" height="30"/></g>)", part, part % 90);
        body += fmt::format(R"(<g id="s{}">)", part);
        for (int f = 0; f < 3; ++f)
            body += fmt::format(
                R"(<g id="s{}_{}"><rect x="{}" y="60" width="4" height="4"/></g>)", part, f, part % 90);
        body += "</g>";
    }
    return face_svg(vantrelle, body);
}

TEST(TextureBudget, IsTheToolsOrHalfTheDeviceMemoryOrWhatTheCpuCompositorKeeps)
{
    struct Case {
        char const* what;
        std::optional<uint64_t> tools_budget;
        std::optional<uint64_t> device_memory;
        PixelSize window;
        std::optional<uint64_t> bytes;
        std::string_view source;
    };
    uint64_t const gibibyte = uint64_t { 1 } << 30;
    for (auto const& c :
        {
            // The order of choice is: the tools' budget first, then half the device memory (8 GiB
            // gives 4 GiB), then 32 window images on the CPU. With no window, no budget comes out.
            Case { "the tools'", 1000, 8 * gibibyte, { 1920, 1080 }, 1000, gpu_budget_source },
            Case { "the GPU's", std::nullopt, 8 * gibibyte, { 1920, 1080 }, 4 * gibibyte, gpu_budget_source },
            // 32 images of the window: about 265 MB at 1080p, four times that at 4K.
            Case { "1080p on the CPU", std::nullopt, std::nullopt, { 1920, 1080 }, 32ull * 1920 * 1080 * 4,
                cpu_budget_source },
            Case { "4K on the CPU", std::nullopt, std::nullopt, { 3840, 2160 }, 32ull * 3840 * 2160 * 4,
                cpu_budget_source },
            Case { "no window", std::nullopt, std::nullopt, { 0, 0 }, std::nullopt, cpu_budget_source },
        }) {
        auto const budget = texture_budget(SharedGpu { .device_memory = c.device_memory },
            PreparationTools { .texture_budget = c.tools_budget }, c.window);
        ASSERT_EQ(budget.has_value(), c.bytes.has_value()) << c.what;
        if (!budget)
            continue;
        EXPECT_EQ(budget->bytes, *c.bytes) << c.what;
        EXPECT_EQ(budget->source, c.source) << c.what;
    }
}

// Face-sized hands: each takes an image of the whole face.
std::string face_of_face_sized_hands(int hands)
{
    std::string vantrelle;
    std::string body;
    for (int hand = 0; hand < hands; ++hand) {
        vantrelle += fmt::format(R"(<rotate id="h{}" value="0"/>)", hand);
        // Each rect covers the whole face, so each hand's box is a face-sized image. The low
        // opacity still leaves ink to measure.
        body += fmt::format(
            R"(<g id="h{}"><rect x="0" y="0" width="100" height="100" opacity="0.1"/></g>)", hand);
    }
    return face_svg(vantrelle, body);
}

TEST_F(Workers, OnACompositorWithoutDeviceMemoryThirtyTwoWindowsOfImagesAreTheBudget)
{
    PixelSize const window { 300, 300 };
    SharedGpu gpu = shared();
    // With no device memory known, the budget falls back to the CPU compositor's 32 window images:
    // 32 * 300 * 300 * 4 = 11,520,000 bytes.
    gpu.device_memory = std::nullopt;
    auto const drawn = [&](int hands) {
        auto face = styled(face_of_face_sized_hands(hands));
        return create_element_renderers(gpu, face.element_svg, std::move(face.elements), window, { 300, 300 },
            { 300, 300 }, { .create_badge = fake_badge_factory(std::make_shared<FakeCalls>()) });
    };
    // Twenty face-sized hands plus the background come to 21 images of 300x300, under 32. Forty
    // come to 41, over it.
    auto const fits = drawn(20);
    EXPECT_TRUE(fits) << fits.error();
    auto const refused = drawn(40);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(", the images the CPU compositor keeps")) << refused.error();
}

TEST_F(Workers, AFaceOfManySmallPartsFitsABudgetOfTwoFacesWhileOneOfTenTimesAsManyDoesNot)
{
    PixelSize const window { 300, 300 };
    // At a size factor of 0.9 the face is 270 x 270.
    uint64_t const budget = 2 * uint64_t { 270 } * 270 * 4;
    auto tools = [&](std::shared_ptr<FakeCalls> const& calls) {
        return PreparationTools { .create_badge = fake_badge_factory(calls), .texture_budget = budget };
    };
    for (auto const& job : drawing_jobs) {
        auto calls = std::make_shared<FakeCalls>();
        auto received = drawing_job(job, styled(face_of_small_parts(20)), window, tools(calls));
        auto* message = message_of(received);
        ASSERT_TRUE(message) << job;
        if (auto* failed = std::get_if<Failed>(message))
            FAIL() << job << ": " << failed->message;
        auto const& renderers = std::holds_alternative<PreparedDrawing>(*message)
            ? std::get<PreparedDrawing>(*message).renderers
            : std::get<PreparedStyle>(*message).renderers;
        // Twenty parts give 40 elements, plus the badge, whichever job ran.
        EXPECT_EQ(renderers.size(), 41u) << job;

        calls = std::make_shared<FakeCalls>();
        received = drawing_job(job, styled(face_of_small_parts(200)), window, tools(calls));
        message = message_of(received);
        ASSERT_TRUE(message) << job;
        auto* failed = std::get_if<Failed>(message);
        ASSERT_TRUE(failed) << job;
        EXPECT_TRUE(failed->message.starts_with("Element '")) << job << ": " << failed->message;
        EXPECT_TRUE(failed->message.ends_with("which takes the drawing past 0.6 MiB, half of the GPU memory"))
            << job << ": " << failed->message;
        // Neither fake factory was called, so the refusal came before any part was made.
        EXPECT_TRUE(calls->order.empty()) << job;
    }
}

// An image past what a face may decode is refused where it would be decoded, before its
// pixels are made: both drawing jobs fail with its size, naming the moving part that holds it
// (a still part is drawn with the whole background, so the face is named), and no renderer is
// made.
TEST_F(Workers, BothDrawingJobsRefuseAnImagePastWhatAFaceMayDecode)
{
    struct Case {
        hostile::ImagePart part;
        std::string_view holder;
    };
    // An image in a hand is blamed on that element. An image in a still part is blamed on the
    // face, because still parts are drawn with the background.
    for (auto const& [part, holder] : { Case { hostile::ImagePart::Hand, "Element 'hand'" },
             Case { hostile::ImagePart::Still, "The face" } }) {
        auto const face = styled(hostile::large_image_face(part));
        for (auto const& job : drawing_jobs) {
            SCOPED_TRACE(fmt::format("{}, {}", holder, job));
            auto calls = std::make_shared<FakeCalls>();
            auto received = drawing_job(job, copy_of(face), { 1280, 1024 },
                { .create_element = fake_element_factory(calls), .create_badge = fake_badge_factory(calls) });
            auto* message = message_of(received);
            ASSERT_TRUE(message);
            auto* failed = std::get_if<Failed>(message);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->message,
                fmt::format("{} holds an image of 20000×20000 pixels, past what a face may decode", holder));
            // The refusal happens before either fake factory is called.
            EXPECT_EQ(calls->made, 0);
        }
    }
}

// Images take their decoded size in memory before any texture is made of them: all of them
// together may take no more than the textures may.
TEST_F(Workers, ImagesTogetherPastTheTextureBudgetAreRefused)
{
    // A photograph's size of background draws, and is refused by a budget below what it decodes to.
    auto const photograph = styled(hostile::photograph_face());
    for (auto const& job : drawing_jobs) {
        SCOPED_TRACE(job);
        // The first budget is far above the photograph's 6000 * 4000 * 4 = 96,000,000 decoded
        // bytes. The second is one byte short of it.
        for (uint64_t const budget : { uint64_t { 1 } << 30, uint64_t { 6000 } * 4000 * 4 - 1 }) {
            auto calls = std::make_shared<FakeCalls>();
            auto received = drawing_job(job, copy_of(photograph), { 640, 480 },
                { .create_element = fake_element_factory(calls),
                    .create_badge = fake_badge_factory(calls),
                    .texture_budget = budget });
            auto* message = message_of(received);
            ASSERT_TRUE(message);
            auto* failed = std::get_if<Failed>(message);
            if (budget >= uint64_t { 1 } << 30) {
                EXPECT_FALSE(failed) << failed->message;
            } else {
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->message,
                    "The face holds an image of 6000×4000 pixels, past what a face may decode");
            }
        }
    }
}

}
}

namespace vantrelle_core::renderer::svg {
namespace {

// What each part of a prepared drawing came out as: a hand's box, a sprite's frame boxes.
std::vector<std::vector<vantrelle_core::svg::PixelBox>> part_boxes(ElementRenderers const& renderers)
{
    // One entry per renderer, left empty for one that is neither a hand nor a sprite, such as the
    // badge, so two drawings can be compared position by position.
    std::vector<std::vector<vantrelle_core::svg::PixelBox>> boxes;
    for (auto const& renderer : renderers) {
        auto& part = boxes.emplace_back();
        if (auto* hand = dynamic_cast<HandRenderer const*>(renderer.get()))
            part.push_back(hand->box());
        if (auto* sprite = dynamic_cast<SpriteRenderer const*>(renderer.get()))
            for (size_t i = 0; i < sprite->frame_count(); ++i)
                part.push_back(sprite->frame_box(i));
    }
    return boxes;
}

TEST_F(Workers, PartsPreparedSideBySideComeOutInOrderAsOneAfterAnother)
{
    // Twelve small parts give 24 elements, each with a box the comparison can check.
    auto const face = styled(face_of_small_parts(12));
    auto drawn = [&](std::string_view job, uint32_t rasterisers) {
        // The number of rasterisers is the only thing that differs between the two runs of each
        // job.
        auto received = drawing_job(job, copy_of(face), { 300, 300 }, { .rasterisers = rasterisers });
        auto* message = message_of(received);
        EXPECT_TRUE(message) << job;
        if (!message)
            return std::vector<std::vector<vantrelle_core::svg::PixelBox>> {};
        if (auto* failed = std::get_if<Failed>(message))
            ADD_FAILURE() << job << ": " << failed->message;
        if (auto* drawing = std::get_if<PreparedDrawing>(message))
            return part_boxes(drawing->renderers);
        if (auto* style = std::get_if<PreparedStyle>(message))
            return part_boxes(style->renderers);
        return std::vector<std::vector<vantrelle_core::svg::PixelBox>> {};
    };
    for (auto const& job : drawing_jobs) {
        auto const one_after_another = drawn(job, 1);
        ASSERT_EQ(one_after_another.size(), 25u) << job; // 24 parts and the badge
        // Three rasterisers must give the same boxes, in the same order, as one.
        EXPECT_EQ(drawn(job, 3), one_after_another) << job;
    }
}

TEST_F(Workers, APartThatFailsSideBySideIsTheFailureOfTheFirstInOrder)
{
    // The third and the fifth hand name no group; the third is the one a drawing in order meets.
    std::string const vantrelle =
        R"(<rotate id="a" value="0"/><rotate id="b" value="0"/><rotate id="missing1" value="0"/>)"
        R"(<rotate id="c" value="0"/><rotate id="missing2" value="0"/><rotate id="d" value="0"/>)";
    std::string body;
    for (auto const* id : { "a", "b", "c", "d" })
        body += fmt::format(R"(<g id="{}"><rect x="10" y="10" width="5" height="30"/></g>)", id);
    // With four rasterisers the two missing hands can be met in any order. The failure reported
    // must still be the one a drawing in order would meet first.
    auto received = first_drawing(styled(face_svg(vantrelle, body)), { 300, 300 }, { .rasterisers = 4 });
    auto* message = message_of(received);
    ASSERT_TRUE(message);
    auto* failed = std::get_if<Failed>(message);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "Element 'missing1' not found in SVG");
}

}
}
