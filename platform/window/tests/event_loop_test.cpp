// The SDL shell on a real X server (the tests run under Xvfb): windows, a preview inside a
// parent made here, a window id that names no window, wake-ups and typed keys.
#include "platform/testing/test_display.hpp"
#include "platform/window/event_loop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace platform::window {
namespace {

using namespace std::chrono_literals;
using platform::testing::TestDisplay;

// A handler made of functions; every run ends by itself after a few seconds at the latest.
struct Handler final : ApplicationHandler {
    // Each hook does nothing by default, so a test sets only the hooks it needs.
    std::function<void(ActiveEventLoop&)> on_resumed = [](ActiveEventLoop&) {};
    std::function<void(ActiveEventLoop&, WindowId, WindowEvent const&)> on_event =
        [](ActiveEventLoop&, WindowId, WindowEvent const&) {};
    std::function<void(ActiveEventLoop&)> on_wait = [](ActiveEventLoop&) {};
    // Fixed when the handler is made. A test that wants a shorter run replaces it before run, as
    // the sleep test does with 300 ms.
    Instant give_up = std::chrono::steady_clock::now() + 5s;
    // Counts the calls to about_to_wait; tests use it to schedule a step for a given turn.
    int turns = 0;
    // Set only when the deadline ended the run, so a test can tell a timeout apart from the exit
    // it asked for.
    bool gave_up = false;
    // The last instant passed to wait_until; it stays empty until the first turn has finished.
    std::optional<Instant> wake_up;

    void resumed(ActiveEventLoop& loop) override { on_resumed(loop); }
    void window_event(ActiveEventLoop& loop, WindowId id, WindowEvent const& event) override
    {
        on_event(loop, id, event);
    }
    void about_to_wait(ActiveEventLoop& loop) override
    {
        // Counted before on_wait runs, so the hook sees 1 on the first turn.
        ++turns;
        on_wait(loop);
        // Checked after on_wait, so an exit the hook asked for and the deadline can both end the
        // same turn.
        if (std::chrono::steady_clock::now() >= give_up) {
            gave_up = true;
            loop.exit();
        } else {
            // Re-set every turn so that each sleep lasts at most 50 ms. Clamping to give_up keeps
            // the last sleep from running past the deadline; with 20 ms left, the wake-up is
            // give_up itself.
            wake_up = std::min(give_up, std::chrono::steady_clock::now() + 50ms);
            loop.wait_until(*wake_up);
        }
    }
};

// Asks the server itself, not the shell, so it checks the shell's report independently. Returns
// nullopt when XGetWindowAttributes reports failure.
std::optional<PhysicalSize> size_on(::Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    return PhysicalSize { static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height) };
}

// An event handler that keeps the keyboard input and ends the run at the first release.
auto keys_until_a_release(std::vector<KeyboardInput>& keys)
{
    // The vector is captured by reference and must outlive the run. Events other than keyboard
    // input are ignored.
    return [&keys](ActiveEventLoop& active, WindowId, WindowEvent const& event) {
        if (auto const* key = std::get_if<KeyboardInput>(&event)) {
            keys.push_back(*key);
            // Exiting on the release, not the press, collects both halves of a keystroke.
            if (!key->pressed)
                active.exit();
        }
    };
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
// failed create is still recorded, with its error text.
EventLoop make_loop()
{
    auto loop = EventLoop::create();
    EXPECT_TRUE(loop.has_value()) << loop.error();
    return std::move(*loop);
}

TEST(EventLoop, MakesAHiddenWindowOfTheGivenSizeAndShowsIt)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    auto loop = make_loop();
    std::shared_ptr<Window> window;
    std::optional<bool> viewable_before;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        auto created = active.create_window(
            { .title = "Vantrelle", .inner_size = LogicalSize { 320, 200 }, .visible = false });
        ASSERT_TRUE(created.has_value()) << created.error();
        window = *created;
        XWindowAttributes attributes {};
        XGetWindowAttributes(display.get(), window->x11_window(), &attributes);
        // Read before set_visible, so this shows that visible = false left the window unmapped.
        viewable_before = attributes.map_state == IsViewable;
        window->set_visible(true);
        // The run ends after this turn; the map state is read again once run has returned.
        active.exit();
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(viewable_before, false);
    EXPECT_NE(window->x11_display(), nullptr);
    // The test expects a logical 320 × 200 to come out as 320 × 200 physical pixels, both in the
    // shell's report and on the server.
    EXPECT_EQ(window->inner_size(), (PhysicalSize { 320, 200 }));
    EXPECT_EQ(size_on(display.get(), window->x11_window()), (PhysicalSize { 320, 200 }));
    XWindowAttributes attributes {};
    XGetWindowAttributes(display.get(), window->x11_window(), &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);
}

TEST(EventLoop, PreviewIsAChildOfItsParentAndFollowsItsSize)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    ::Window const parent = display.mapped_window(320, 240);

    auto loop = make_loop();
    std::shared_ptr<Window> window;
    std::vector<PhysicalSize> resizes;
    bool resized_parent = false;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        auto created = active.create_window({ .title = "Vantrelle",
            .inner_size = PhysicalSize { 320, 240 },
            .position = PhysicalPosition { 0, 0 },
            .visible = false,
            .decorations = false,
            .parent = parent });
        ASSERT_TRUE(created.has_value()) << created.error();
        window = *created;
        window->set_visible(true);
    };
    // On the first turn only, once the child exists, the parent is resized. XSync makes the server
    // handle the resize before the loop sleeps.
    handler.on_wait = [&](ActiveEventLoop&) {
        if (!resized_parent) {
            resized_parent = true;
            XResizeWindow(display.get(), parent, 400, 300);
            XSync(display.get(), False);
        }
    };
    handler.on_event = [&](ActiveEventLoop& active, WindowId, WindowEvent const& event) {
        if (auto const* resized = std::get_if<Resized>(&event)) {
            resizes.push_back({ resized->width, resized->height });
            // Earlier Resized events are kept too, so the test checks the last one. The run ends
            // as soon as the parent's new width arrives.
            if (resized->width == 400)
                active.exit();
        }
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    ASSERT_NE(window, nullptr);
    // If the run timed out, no Resized with the parent's new size ever came.
    EXPECT_FALSE(handler.gave_up) << "no Resized to the parent's new size";
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), (PhysicalSize { 400, 300 }));
    EXPECT_EQ(window->inner_size(), (PhysicalSize { 400, 300 }));

    ::Window root = 0;
    ::Window found_parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree gives the server's own record of the window's parent. Xlib allocates the list of
    // children, so it is freed.
    ASSERT_TRUE(XQueryTree(display.get(), window->x11_window(), &root, &found_parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(found_parent, parent);
    XWindowAttributes attributes {};
    XGetWindowAttributes(display.get(), window->x11_window(), &attributes);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.map_state, IsViewable);

    // The child is released before its parent is destroyed.
    window.reset();
    XDestroyWindow(display.get(), parent);
    XSync(display.get(), False);
}

TEST(EventLoop, AParentThatGoesAwayEndsWithDestroyed)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    ::Window const parent = display.mapped_window(200, 150);

    auto loop = make_loop();
    std::shared_ptr<Window> window;
    int destroyed = 0;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        auto created = active.create_window({ .inner_size = PhysicalSize { 200, 150 }, .parent = parent });
        ASSERT_TRUE(created.has_value()) << created.error();
        window = *created;
        // Destroying the parent on the server destroys the child with it, while the loop has only
        // just started.
        XDestroyWindow(display.get(), parent);
        XSync(display.get(), False);
    };
    handler.on_event = [&](ActiveEventLoop& active, WindowId, WindowEvent const& event) {
        if (std::holds_alternative<Destroyed>(event)) {
            ++destroyed;
            active.exit();
        }
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    // Exactly one Destroyed event: the run exits at the first.
    EXPECT_EQ(destroyed, 1);
    // Calls on the window that went with its parent fail quietly.
    ASSERT_NE(window, nullptr);
    // These calls target a window the server no longer has; the test passes if the process carries
    // on.
    window->set_visible(true);
    window->request_redraw();
    (void)window->inner_size();
    window.reset();
}

// SDL wakes its waiting loop with an event sent to a shown window; once the parent has
// taken the preview with it, that request fails, and its error only comes in when SDL
// closes its connections. Xlib's default handler would end this test's process there.
TEST(EventLoop, ErrorsAfterTheParentIsGoneEndNothing)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    // Five runs, each with a fresh parent, loop and window, give the timing-dependent error more
    // chances to occur.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        ::Window const parent = display.mapped_window(200, 150);
        auto loop = make_loop();
        std::shared_ptr<Window> window;
        // A jthread joins when it is destroyed, so each run waits for its destroying thread before
        // the next run starts.
        std::jthread other_program;
        Handler handler;
        handler.on_resumed = [&](ActiveEventLoop& active) {
            auto created =
                active.create_window({ .inner_size = PhysicalSize { 200, 150 }, .parent = parent });
            ASSERT_TRUE(created.has_value()) << created.error();
            window = *created;
        };
        handler.on_wait = [&](ActiveEventLoop& active) {
            // The parent goes while the loop sleeps, as when another program destroys it.
            if (handler.turns == 3) {
                // The 20 ms delay lands the destruction inside the loop's 50 ms sleep, while the
                // shell is waiting.
                other_program = std::jthread([&] {
                    std::this_thread::sleep_for(20ms);
                    XDestroyWindow(display.get(), parent);
                    XSync(display.get(), False);
                });
            }
            // Exits five turns after the thread starts, so the destruction has had time to reach
            // the shell.
            if (handler.turns == 8)
                active.exit();
        };
        ASSERT_TRUE(loop.run(handler).has_value());
        window.reset();
    }
}

TEST(EventLoop, AWindowIdThatNamesNoWindowIsAFailingCall)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    // An id in the server's range that no client was given.
    NativeWindowId const no_window = 0x7ffffff0;
    // Checked first with no loop at all: reading the size of a window that does not exist fails
    // with BadWindow.
    auto const size = foreign_window_size(no_window);
    ASSERT_FALSE(size.has_value());
    EXPECT_NE(size.error().find("BadWindow"), std::string::npos) << size.error();

    auto loop = make_loop();
    std::optional<std::string> failure;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        auto created = active.create_window(
            { .inner_size = PhysicalSize { 100, 100 }, .decorations = false, .parent = no_window });
        if (!created)
            failure = created.error();
        active.exit();
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    ASSERT_TRUE(failure.has_value());
    // rfind(prefix, 0) == 0 means the message starts with that prefix.
    EXPECT_EQ(failure->rfind(fmt::format("Window {} cannot be a parent: BadWindow", no_window), 0), 0u)
        << *failure;

    // The process goes on, and so does the window system.
    ::Window const parent =
        XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 64, 48, 0, 0, 0);
    XSync(display.get(), False);
    // A window made afterwards reads back its size, so the failed calls left the connection
    // usable.
    EXPECT_EQ(foreign_window_size(parent), (PhysicalSize { 64, 48 }));
    XDestroyWindow(display.get(), parent);
    XSync(display.get(), False);
}

// X11 window ids have 32 bits: a wider id is no window, not the one its low bits name.
TEST(EventLoop, AnIdPast32BitsNamesNoWindow)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    ::Window const existing = display.mapped_window(64, 48);
    // The low 32 bits name a real window; the set bit above them must make the whole id name none.
    NativeWindowId const wide = (NativeWindowId { 1 } << 32) + existing;
    auto const size = foreign_window_size(wide);
    ASSERT_FALSE(size.has_value());
    // Reading fails with the wide id's own number in the message.
    EXPECT_EQ(size.error().rfind(fmt::format("Window {} cannot be read: ", wide), 0), 0u) << size.error();

    auto loop = make_loop();
    std::optional<std::string> failure;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        auto created = active.create_window(
            { .inner_size = PhysicalSize { 64, 48 }, .decorations = false, .parent = wide });
        if (!created)
            failure = created.error();
        active.exit();
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    ASSERT_TRUE(failure.has_value()) << "embedded in the window of the low 32 bits";
    EXPECT_EQ(failure->rfind(fmt::format("Window {} cannot be a parent: ", wide), 0), 0u) << *failure;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // The window named by the low bits has no children, so nothing was embedded in it.
    ASSERT_TRUE(XQueryTree(display.get(), existing, &root, &parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(count, 0u);
    XDestroyWindow(display.get(), existing);
    XSync(display.get(), False);
}

TEST(EventLoop, SleepsUntilTheWakeUpInsteadOfTurning)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    auto loop = make_loop();
    int early = 0;
    Handler handler;
    handler.on_wait = [&](ActiveEventLoop&) {
        // The check runs before about_to_wait sets a new wake-up, so it compares against the
        // instant set on the previous turn. On the first turn wake_up is empty, so nothing is
        // counted.
        if (handler.wake_up && std::chrono::steady_clock::now() < *handler.wake_up)
            ++early;
    };
    handler.give_up = std::chrono::steady_clock::now() + 300ms;
    ASSERT_TRUE(loop.run(handler).has_value());
    // One turn per 50 ms wake-up, none before its instant.
    EXPECT_EQ(early, 0);
    // About 300 ms of 50 ms sleeps gives six turns after the first; up to nine allows for timing
    // slack.
    EXPECT_GE(handler.turns, 6);
    EXPECT_LE(handler.turns, 9);
}

TEST(EventLoop, RedrawRequestsComeAsEventsInTheNextTurn)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    auto loop = make_loop();
    std::shared_ptr<Window> window;
    int redraws = 0;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        window = *active.create_window({ .inner_size = LogicalSize { 64, 64 }, .visible = false });
        // Asked for before any turn has run; the first RedrawRequested comes in the next turn.
        window->request_redraw();
    };
    handler.on_event = [&](ActiveEventLoop& active, WindowId id, WindowEvent const& event) {
        if (std::holds_alternative<RedrawRequested>(event)) {
            EXPECT_EQ(id, window->id());
            if (++redraws == 3)
                active.exit();
            // Each redraw asks for the next one. The request made on the third redraw is not
            // counted, because the run ends after that turn.
            window->request_redraw();
        }
    };
    ASSERT_TRUE(loop.run(handler).has_value());
    EXPECT_EQ(redraws, 3);
    // Few turns shows each redraw came in the turn right after its request, without waiting out
    // the 50 ms sleep.
    EXPECT_LT(handler.turns, 10);
}

TEST(EventLoop, TypedKeysAreNotSynthetic)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    if (!display.has_xtest())
        GTEST_SKIP() << "no XTEST extension";
    auto loop = make_loop();
    std::shared_ptr<Window> window;
    std::vector<KeyboardInput> keys;
    int waits = 0;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        window = *active.create_window({ .inner_size = LogicalSize { 200, 200 }, .visible = true });
    };
    handler.on_wait = [&](ActiveEventLoop&) {
        // Waits until the third turn so the shown window exists on the server before the keys are
        // typed.
        if (++waits != 3)
            return;
        // Focus is set through the shell's own connection, so the window has the focus before the
        // faked keys arrive.
        auto* own = static_cast<::Display*>(window->x11_display());
        XSetInputFocus(own, window->x11_window(), RevertToParent, CurrentTime);
        XSync(own, False);
        KeyCode const space = XKeysymToKeycode(display.get(), XStringToKeysym("space"));
        // XTEST keys reach the window as typed input.
        display.fake_key(space, true);
        display.fake_key(space, false);
    };
    handler.on_event = keys_until_a_release(keys);
    ASSERT_TRUE(loop.run(handler).has_value());
    // Exactly one press and one release: the run exits at the release.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].pressed);
    EXPECT_FALSE(keys[0].synthetic);
    EXPECT_FALSE(keys[1].pressed);
    EXPECT_FALSE(keys[1].synthetic);
}

TEST(EventLoop, AKeyAlreadyHeldWhenFocusArrivesIsSynthetic)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    if (!display.has_xtest())
        GTEST_SKIP() << "no XTEST extension";
    auto loop = make_loop();
    std::shared_ptr<Window> window;
    std::vector<KeyboardInput> keys;
    // SDL makes up presses only of modifier keys held when the focus arrives.
    KeyCode const shift = XKeysymToKeycode(display.get(), XStringToKeysym("Shift_L"));
    int waits = 0;
    bool released = false;
    Handler handler;
    handler.on_resumed = [&](ActiveEventLoop& active) {
        window = *active.create_window({ .inner_size = LogicalSize { 200, 200 }, .visible = true });
    };
    handler.on_wait = [&](ActiveEventLoop&) {
        ++waits;
        // Turn 3 takes the focus away and then presses shift.
        if (waits == 3) {
            // Pressed while no window has the focus, so no window sees the press.
            XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
            display.fake_key(shift, true);
        } else if (waits == 4) {
            // Turn 4 gives the focus to the window while shift is still held.
            XSetInputFocus(display.get(), window->x11_window(), RevertToParent, CurrentTime);
            XSync(display.get(), False);
        } else if (waits > 4 && !released && !keys.empty()) {
            // Released only once the made-up press has come, however long the focus takes.
            display.fake_key(shift, false);
            // Ensures the release is sent only once.
            released = true;
        }
    };
    handler.on_event = keys_until_a_release(keys);
    ASSERT_TRUE(loop.run(handler).has_value());
    // Releases shift whatever the run did, so shift is not left held on the server for later
    // tests.
    display.fake_key(shift, false);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].pressed);
    // The press came from the focus arriving, not from a key being typed.
    EXPECT_TRUE(keys[0].synthetic) << "the system made the press up when the focus came";
    EXPECT_FALSE(keys[1].pressed);
    EXPECT_FALSE(keys[1].synthetic) << "the release was typed";
}

}
}
