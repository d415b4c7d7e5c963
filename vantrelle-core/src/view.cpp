/*
 * Maps a face file name to a format, reads an SVG face file under a size limit, and builds the
 * View that draws the clock. View::create takes a native face's renderer at once, or starts an SVG
 * preparation through the backends, or shows the message screen when either reports NoGpu. The
 * caller then calls redraw, which polls the preparation until it yields a renderer. Each redraw
 * ends in draw_frame, which uses the shared clock to decide whether a frame is due and sets the
 * next tick on the wall clock's interval boundaries.
 */
#include "vantrelle-core/src/view.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/local_time.hpp"
#include "vantrelle-core/src/renderer/svg/log_targets.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace vantrelle_core::view {

namespace {

struct FormatName {
    FaceFormat format;
    std::string_view display_name;
};

constexpr std::array format_names {
    FormatName { FaceFormat::Svg, "SVG Clock (metadata-driven)" },
    FormatName { FaceFormat::Swf, "Flash SWF Animation (Ruffle)" },
    FormatName { FaceFormat::Lottie, "Lottie JSON Animation" },
    FormatName { FaceFormat::Native, "Native clock face" },
};

// Endings in the order they are tried on the lower-cased name.
struct Ending {
    std::string_view suffix;
    FaceFormat format;
};

// Every suffix is at least four bytes, the length detect_face_format checks before trying them;
// the first match wins.
constexpr std::array endings {
    Ending { ".svg", FaceFormat::Svg },
    Ending { ".swf", FaceFormat::Swf },
    Ending { ".json", FaceFormat::Lottie },
    Ending { ".lottie", FaceFormat::Lottie },
};

// Why a face of this format or source is not drawn by the SVG renderer.
constexpr std::string_view swf_refused = "SWF support requires the `swf` feature";
constexpr std::string_view lottie_refused = "Lottie format not yet implemented";
constexpr std::string_view native_refused = "A native face is created before this point";
constexpr std::string_view raw_bytes_refused = "SVG content cannot be loaded from raw bytes";
constexpr std::string_view native_face_missing = "The native face is missing";
constexpr std::string_view no_renderer_handed_over = "The prepared renderer is missing";

// Full Unicode lower case of the root locale; bytes that are not UTF-8 become U+FFFD,
// which no ending contains.
std::string lower_case(std::string_view text)
{
    std::string lowered;
    icu::StringByteSink<std::string> sink(&lowered);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(
        "", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    // On failure the name is matched as given, so only an ending already in lower case is found.
    if (U_FAILURE(status))
        return std::string { text };
    return lowered;
}

// Real faces are under 3 MB; a 6,000 × 4,000 photograph as a data URL is about 10 MB.
constexpr uint64_t max_face_file_bytes = uint64_t { 64 } << 20;

// What a face file is when it is no regular file.
struct FileKind {
    mode_t type;
    std::string_view name;
};

constexpr std::array other_file_kinds {
    FileKind { S_IFDIR, "a directory" },
    FileKind { S_IFIFO, "a FIFO" },
    FileKind { S_IFCHR, "a character device" },
    FileKind { S_IFBLK, "a block device" },
    FileKind { S_IFSOCK, "a socket" },
};

// Only the file-type bits of the mode are compared, and a type outside the table reads "of another
// kind". A directory gives "'faces' is a directory, not a regular file".
std::string not_regular(std::string const& path, mode_t mode)
{
    std::string_view name = "of another kind";
    for (auto const& kind : other_file_kinds) {
        if ((mode & S_IFMT) == kind.type)
            name = kind.name;
    }
    return fmt::format("'{}' is {}, not a regular file", path, name);
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The file's bytes, up to the limit. Only a regular file is read: opening does not wait for a
// FIFO's writer or take a terminal, and a FIFO, device or directory is refused at once.
std::expected<std::string, std::string> read_open_file(int fd, std::string const& path)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return std::unexpected(system_error_text(errno));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(not_regular(path, status.st_mode));
    // A negative reported size counts as 0. The size serves only as a first check and a
    // reservation, since the read loop enforces the limit itself.
    auto const size = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    if (size > max_face_file_bytes)
        return std::unexpected(fmt::format(
            "'{}' is {} bytes, past the limit of {} bytes for a face file", path, size, max_face_file_bytes));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    std::array<char, 65536> buffer {};
    for (;;) {
        // One byte past the limit tells a file that grew, or said less than it holds.
        size_t const wanted = std::min<uint64_t>(buffer.size(), max_face_file_bytes + 1 - bytes.size());
        ssize_t const got = ::read(fd, buffer.data(), wanted);
        if (got < 0) {
            // A read cut short by a signal is retried; any other error ends the read.
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer.data(), static_cast<size_t>(got));
        // Reached only through the one extra byte, when the file holds more than its reported size
        // or grew while being read.
        if (bytes.size() > max_face_file_bytes)
            return std::unexpected(fmt::format(
                "'{}' holds more than the limit of {} bytes for a face file", path, max_face_file_bytes));
    }
}

std::expected<std::string, std::string> read_file(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all: it is named for what it is all the same.
        int const error = errno;
        struct stat status { };
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return std::unexpected(not_regular(path, status.st_mode));
        return std::unexpected(system_error_text(error));
    }
    auto bytes = read_open_file(fd, path);
    ::close(fd);
    return bytes;
}

}

std::string_view display_name(FaceFormat format)
{
    for (auto const& entry : format_names) {
        if (entry.format == format)
            return entry.display_name;
    }
    return "";
}

// Matching runs on the lower-cased name, so "Face.SVG" and "face.svg" both give Svg, while the
// error names the path as the caller gave it.
std::expected<FaceFormat, std::string> detect_face_format(std::string_view path)
{
    auto const lowered = lower_case(path);
    if (lowered.size() >= 4) {
        for (auto const& ending : endings) {
            if (lowered.ends_with(ending.suffix))
                return ending.format;
        }
    }
    return std::unexpected(fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", path));
}

// The path is neither opened nor checked here; a missing or unreadable file shows up only when
// load_svg_text reads it.
std::expected<ClockFace, std::string> open_face_file(std::string_view path)
{
    auto format = detect_face_format(path);
    if (!format)
        return std::unexpected(std::move(format.error()));
    platform::log::info(LOG_TARGET, "Detected format: {}", display_name(*format));
    return ClockFace { .source = { FaceSource::File { std::string { path } } }, .format = *format };
}

std::expected<std::string, RendererError> load_svg_text(ClockFace const& face)
{
    // Non-SVG formats are refused before the source is looked at, so a SWF file is never opened.
    switch (face.format) {
    case FaceFormat::Swf:
        return std::unexpected(RendererError::other(std::string { swf_refused }));
    case FaceFormat::Lottie:
        return std::unexpected(RendererError::other(std::string { lottie_refused }));
    case FaceFormat::Native:
        return std::unexpected(RendererError::other(std::string { native_refused }));
    case FaceFormat::Svg:
        break;
    }
    if (auto const* file = std::get_if<FaceSource::File>(&face.source.value)) {
        platform::log::info(renderer::svg::RENDERER_LOG_TARGET, "Loading SVG file: {}", file->path);
        auto bytes = read_file(file->path);
        if (!bytes)
            return std::unexpected(
                RendererError::other(fmt::format("Failed to load SVG: {}", bytes.error())));
        platform::log::info(renderer::svg::RENDERER_LOG_TARGET, "SVG loaded: {} bytes", bytes->size());
        return std::move(*bytes);
    }
    if (auto const* svg = std::get_if<FaceSource::SvgBytes>(&face.source.value))
        return svg->bytes;
    // RawBytes and Native sources with the SVG format end here.
    return std::unexpected(RendererError::other(std::string { raw_bytes_refused }));
}

std::expected<std::unique_ptr<PreparingRenderer>, RendererError> create_svg_renderer(ClockFace const& face,
    std::shared_ptr<ClockWindow const> window, SettingsMap const& settings, Backends const& backends,
    std::shared_ptr<timing::Clock const> clock)
{
    auto svg_text = load_svg_text(face);
    if (!svg_text)
        return std::unexpected(std::move(svg_text.error()));
    return backends.prepare_svg(std::move(*svg_text), settings, std::move(window), std::move(clock));
}

Instant next_tick(Instant now, timing::Clock::WallTime wall_now, uint64_t interval_ms)
{
    // An interval of 0 becomes 1, so the remainder below never divides by zero.
    uint64_t const interval = std::max<uint64_t>(interval_ms, 1);
    uint64_t into_interval = 0;
    if (wall_now.seconds().count() >= 0) {
        // Milliseconds since 1970 in 128 bits: the wall clock's seconds span all of time_t.
        auto const milliseconds = static_cast<unsigned __int128>(wall_now.seconds().count()) * 1000
            + static_cast<unsigned __int128>(wall_now.fraction() / std::chrono::milliseconds { 1 });
        into_interval = static_cast<uint64_t>(milliseconds % interval);
    }
    // remaining lies between 1 and the interval and is never 0. With a 1,000 ms interval and the
    // wall clock at 12:00:00.250, into_interval is 250 and the tick is now + 750 + 5 ms; exactly
    // on a boundary, it is now + 1,005 ms.
    uint64_t const remaining = interval - into_interval;
    return now + std::chrono::milliseconds(remaining) + std::chrono::milliseconds(5);
}

View::View(std::shared_ptr<timing::Clock const> clock, uint64_t update_interval_ms, bool always_draw)
    : m_clock(std::move(clock))
    , m_update_interval_ms(update_interval_ms)
    , m_always_draw(always_draw)
{
    // Both start at construction, so the first draw_frame is due at once.
    m_started = m_next_draw = m_clock->now();
}

std::expected<View, RendererError> View::create(ClockFace const& face,
    std::shared_ptr<ClockWindow const> window, SettingsMap const& settings, uint64_t update_interval_ms,
    Options options)
{
    if (!options.clock)
        options.clock = timing::system_clock();
    // SWF and native faces draw on every draw_frame call; the others wait for a tick or for the
    // renderer's own frame time.
    bool const always_draw = face.format == FaceFormat::Swf || face.format == FaceFormat::Native;
    View view(options.clock, update_interval_ms, always_draw);

    RendererError error;
    if (auto const* native = std::get_if<FaceSource::Native>(&face.source.value)) {
        // A Native source without a face yields an error that is not NoGpu, so it is returned
        // rather than replaced by the message screen.
        auto renderer = native->face
            ? native->face->create_renderer(window, settings)
            : std::unexpected(RendererError::other(std::string { native_face_missing }));
        if (renderer) {
            view.m_renderer = std::move(*renderer);
            return view;
        }
        error = std::move(renderer.error());
    } else {
        auto preparing = create_svg_renderer(face, window, settings, options.backends, options.clock);
        if (preparing) {
            view.m_preparing = std::move(*preparing);
            return view;
        }
        error = std::move(preparing.error());
    }

    // Only NoGpu leads to the message screen; every other error goes back to the caller unchanged.
    if (error.kind != RendererError::NoGpu)
        return std::unexpected(std::move(error));
    platform::log::error(LOG_TARGET, "No GPU, showing a message instead of the clock: {}", error.message);
    auto message = options.backends.message_screen(std::move(window));
    if (!message)
        return std::unexpected(std::move(message.error()));
    // A fresh view replaces the one built above, with always_draw off whatever the face's format,
    // so the message screen follows the clock's ticks and its own frame times.
    View fallback(options.clock, update_interval_ms, false);
    fallback.m_renderer = std::move(*message);
    return fallback;
}

std::optional<Instant> View::next_loading_frame() const
{
    if (!m_preparing)
        return std::nullopt;
    return m_preparing->next_loading_frame();
}

std::expected<void, std::string> View::redraw()
{
    if (m_preparing) {
        auto result = m_preparing->poll();
        if (std::holds_alternative<PreparingRenderer::Pending>(result))
            return {};
        // The preparation is dropped before its result is inspected, so a failed one is never
        // polled again. With no renderer either, later redraws draw nothing and succeed.
        m_preparing.reset();
        auto* ready = std::get_if<PreparingRenderer::Ready>(&result);
        if (!ready || !ready->renderer) {
            auto* failed = std::get_if<PreparingRenderer::Failed>(&result);
            std::string message =
                failed ? std::move(failed->message) : std::string { no_renderer_handed_over };
            platform::log::error(LOG_TARGET, "Renderer preparation failed: {}", message);
            return std::unexpected(std::move(message));
        }
        m_renderer = std::move(ready->renderer);
        // A size that came during preparation is applied once, before the first frame, and the
        // exchange clears it.
        if (auto const size = std::exchange(m_pending_resize, std::nullopt))
            m_renderer->resize(size->first, size->second);
    }
    draw_frame();
    return {};
}

void View::draw_frame()
{
    if (!m_renderer)
        return;
    // Both clocks are read once, so the decision, the next tick and the time shown all come from
    // one reading.
    auto const now = m_clock->now();
    auto const wall_now = m_clock->wall_now();
    bool const due = now >= m_next_draw;
    auto const renderer_time = m_renderer->next_frame_time();
    bool const renderer_due = renderer_time && now >= *renderer_time;
    // Example, after the first frame: the tick is 1 s away and the renderer asks for a frame in 16
    // ms. At 16 ms renderer_due is true and due false, so the frame is drawn with for_the_clock
    // false.
    bool const for_the_clock = !renderer_time || m_always_draw || due || !m_first_frame_drawn;
    // A frame is skipped only when none of these hold: always_draw, the tick due, no frame yet,
    // the renderer's time come, or content lost.
    if (!m_always_draw && !due && m_first_frame_drawn && !renderer_due && !m_content_lost)
        return;
    if (m_content_lost)
        m_renderer->content_lost();
    m_content_lost = false;
    // A frame drawn only for the renderer's animation leaves the clock's tick where it is.
    if (for_the_clock)
        m_next_draw = next_tick(now, wall_now, m_update_interval_ms);

    auto const time = time_to_show(wall_now);
    // While no time has ever been shown, nothing is rendered and m_first_frame_drawn stays false,
    // so every later call tries again; the tick has already moved.
    if (!time)
        return;
    platform::log::debug(LOG_TARGET, "Time: {:02}:{:02}:{:02}", time->hour, time->minute, time->second);
    m_renderer->render(*time);

    if (!m_first_frame_drawn) {
        m_first_frame_drawn = true;
        platform::log::info(LOG_TARGET, "First frame rendered {} after start",
            timing::format_duration(
                std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock->now() - m_started)));
    }
}

// The local time, or the last one shown while the wall clock reads a time past the calendar.
std::optional<ClockTime> View::time_to_show(timing::Clock::WallTime wall_now)
{
    // The error is logged only when a showable time turns unshowable. A good reading resets the
    // flag, so a later failure is logged again.
    auto time = renderer::local_clock_time(wall_now);
    if (!time) {
        if (!std::exchange(m_time_unshowable, true))
            platform::log::error(LOG_TARGET, "{}", time.error());
        return m_last_shown;
    }
    m_time_unshowable = false;
    m_last_shown = *time;
    return m_last_shown;
}

}
