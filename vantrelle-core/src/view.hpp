#pragma once
// What stands between the application and whatever draws the clock: the face formats and
// sources, and the View, which prepares the SVG clock renderer (or asks a native face for
// its renderer, or shows the message screen when the GPU cannot be used), then decides on
// every redraw whether a frame is due and hands the local time to the renderer.
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"
#include "vantrelle-core/src/settings/settings.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrelle_core::view {

inline constexpr std::string_view LOG_TARGET = "vantrelle_core::view";

using renderer::ClockTime;
using renderer::ClockWindow;
using renderer::Renderer;
using renderer::RendererError;
using settings::SettingsMap;
using Instant = timing::Clock::Instant;

enum class FaceFormat { Svg, Swf, Lottie, Native };

// "SVG Clock (metadata-driven)" and the others.
std::string_view display_name(FaceFormat format);

// A face that draws itself. The engine calls only create_renderer.
class NativeFace {
public:
    virtual ~NativeFace() = default;

    virtual std::string_view name() const = 0;
    virtual std::span<settings::OptionDefinition const> options() const = 0;
    virtual std::expected<std::unique_ptr<Renderer>, RendererError> create_renderer(
        std::shared_ptr<ClockWindow const> window, SettingsMap const& settings) const = 0;
};

// Where a face comes from.
struct FaceSource {
    struct File {
        std::string path; // read when the renderer is made
    };
    struct SvgBytes {
        std::string bytes; // the built-in face
    };
    struct RawBytes {
        std::span<std::byte const> bytes; // lives as long as the program
    };
    struct Native {
        std::shared_ptr<NativeFace const> face;
    };
    using Value = std::variant<File, SvgBytes, RawBytes, Native>;

    Value value;
};

struct ClockFace {
    FaceSource source;
    FaceFormat format = FaceFormat::Svg;
};

// The format from the file name's lower-cased ending, or "Unsupported file format: {}.
// Supported: .svg, .swf, .json" with the name as given.
std::expected<FaceFormat, std::string> detect_face_format(std::string_view path);

// A face read from a file when its renderer is made; logs "Detected format: {}".
std::expected<ClockFace, std::string> open_face_file(std::string_view path);

// Steps 1 to 3 of making the SVG renderer: the format's refusal, or the SVG text (read from
// the file, logging "Loading SVG file: {}" and "SVG loaded: {} bytes").
std::expected<std::string, RendererError> load_svg_text(ClockFace const& face);

// The SVG clock renderer while its drawing is prepared, as the view polls it.
class PreparingRenderer {
public:
    using Pending = renderer::PreparationPending;
    using Ready = renderer::PreparationReady<Renderer>;
    using Failed = renderer::PreparationFailed;
    using Poll = renderer::PreparationPoll<Renderer>;

    virtual ~PreparingRenderer() = default;

    // Draws a loading frame when one is due, or hands over the finished renderer.
    virtual Poll poll() = 0;
    // When the loading indicator wants its next frame: its last + 16 ms, or now.
    virtual Instant next_loading_frame() const = 0;
};

// What a view makes its renderers with; the standard ones draw on the GPU, tests put fakes in.
struct Backends {
    // Starts the preparation of the SVG clock renderer on the given text.
    std::function<std::expected<std::unique_ptr<PreparingRenderer>, RendererError>(std::string svg_text,
        SettingsMap const& settings, std::shared_ptr<ClockWindow const> window,
        std::shared_ptr<timing::Clock const> clock)>
        prepare_svg;
    // The message screen in the clock's place.
    std::function<std::expected<std::unique_ptr<Renderer>, RendererError>(
        std::shared_ptr<ClockWindow const> window)>
        message_screen;

    static Backends standard();
};

// The SVG renderer in preparation, from the face (its file read on this thread).
std::expected<std::unique_ptr<PreparingRenderer>, RendererError> create_svg_renderer(ClockFace const& face,
    std::shared_ptr<ClockWindow const> window, SettingsMap const& settings, Backends const& backends,
    std::shared_ptr<timing::Clock const> clock);

// The next tick: (interval - wall milliseconds mod interval) + 5 ms after now; an interval
// of 0 counts as 1 and a wall clock before 1970 as 0.
Instant next_tick(Instant now, timing::Clock::WallTime wall_now, uint64_t interval_ms);

// What a view makes its renderers with and reads the time from.
struct ViewOptions {
    Backends backends = Backends::standard();
    std::shared_ptr<timing::Clock const> clock = timing::system_clock();
};

class View {
public:
    using Options = ViewOptions;

    static std::expected<View, RendererError> create(ClockFace const& face,
        std::shared_ptr<ClockWindow const> window, SettingsMap const& settings, uint64_t update_interval_ms,
        Options options = {});

    View(View&&) noexcept = default;
    View& operator=(View&&) noexcept = default;

    // Polls the preparation, then draws a frame when one is due. The text of a failed
    // preparation comes back (after "Renderer preparation failed: {}").
    std::expected<void, std::string> redraw();
    // Draws when due, when the renderer's time has come, when nothing was drawn yet, or when
    // the window lost what was drawn. A time that cannot be shown is logged once and the last
    // time shown is drawn instead (nothing at all while none was shown).
    void draw_frame();
    // The window lost its content (a frame presented before it was shown, say): the next
    // draw_frame draws again, leaving the clock's tick where it is.
    void content_lost() { m_content_lost = true; }

    bool is_preparing() const { return m_preparing != nullptr; }
    // Only while preparing.
    std::optional<Instant> next_loading_frame() const;
    Renderer* renderer() const { return m_renderer.get(); }
    Instant next_draw() const { return m_next_draw; }
    Instant started() const { return m_started; }
    uint64_t update_interval_ms() const { return m_update_interval_ms; }
    bool always_draw() const { return m_always_draw; }
    bool first_frame_drawn() const { return m_first_frame_drawn; }
    std::optional<std::pair<uint32_t, uint32_t>> pending_resize() const { return m_pending_resize; }
    // A window size that came while there was no renderer; applied when it is ready.
    void set_pending_resize(uint32_t width, uint32_t height)
    {
        m_pending_resize = std::pair { width, height };
    }

private:
    View(std::shared_ptr<timing::Clock const> clock, uint64_t update_interval_ms, bool always_draw);

    std::optional<ClockTime> time_to_show(timing::Clock::WallTime wall_now);

    std::shared_ptr<timing::Clock const> m_clock;
    std::unique_ptr<PreparingRenderer> m_preparing;
    Instant m_next_draw {};
    Instant m_started {};
    std::unique_ptr<Renderer> m_renderer;
    uint64_t m_update_interval_ms = 1000;
    std::optional<std::pair<uint32_t, uint32_t>> m_pending_resize;
    bool m_always_draw = false;
    bool m_first_frame_drawn = false;
    bool m_content_lost = false;
    std::optional<ClockTime> m_last_shown;
    bool m_time_unshowable = false;
};

}
