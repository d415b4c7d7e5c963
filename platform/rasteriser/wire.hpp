#pragma once
// What a program and its rasteriser say to each other over their socket: frames of a 32-bit
// length and that many bytes, which a Writer fills and a Reader takes apart, and fds passed
// beside a frame's bytes (the memfds that hold drawn pixels).
#include "platform/svg/svg.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::rasteriser::wire {

// What the program asks.
enum class Op : std::uint8_t {
    Parse, // document id, fonts, private element, image limits, text -> size
    Free, // document id; no answer
    LimitImages, // document id, max total pixels -> nothing
    NodeKind, // document id, node id -> kind
    InkBounds, // document id, node id -> optional rect
    ContentBounds, // document id -> optional rect
    Draw, // document id, width, height, transform -> pixmap
    DrawNode, // document id, width, height, node id, transform -> pixmap
};

// How the rasteriser answers. Every answer carries the document's decoded image pixels.
enum class Status : std::uint8_t {
    Done, // the answer's fields follow; a drawn pixmap comes as one fd
    Failed, // the call failed with this text; the document is as it was
    Refused, // an image was refused with this text; the rasteriser ends
};

// A frame is at most this long: a face file of the largest size the program reads, with room.
inline constexpr std::uint32_t max_frame_bytes = 80u << 20;

class Writer {
public:
    Writer& u8(std::uint8_t value);
    Writer& u32(std::uint32_t value);
    Writer& u64(std::uint64_t value);
    Writer& f64(double value);
    Writer& text(std::string_view value);
    Writer& transform(platform::svg::Transform const& value);
    Writer& rect(std::optional<platform::svg::Rect> const& value);
    Writer& image_limits(platform::svg::ImageLimits const& value);

    // The frame: its length, then its bytes.
    std::string frame() const;

private:
    void put(void const* bytes, std::size_t count);
    std::string m_bytes;
};

// Reads what a Writer wrote, in the same order. Reading past the end, or a text longer than
// what is left, makes the reader fail; every later read gives zeros.
class Reader {
public:
    explicit Reader(std::span<char const> bytes)
        : m_bytes(bytes)
    {
    }

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    double f64();
    std::string text();
    platform::svg::Transform transform();
    std::optional<platform::svg::Rect> rect();
    platform::svg::ImageLimits image_limits();

    bool failed() const { return m_failed; }
    bool at_end() const { return m_offset == m_bytes.size(); }

private:
    bool take(void* out, std::size_t count);
    std::span<char const> m_bytes;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

// One frame's bytes (without its length) and the fds that came with it.
struct Message {
    std::string bytes;
    std::vector<int> fds;
};

// Sends a whole frame on a blocking socket, with `fd` beside it when given; the text of what
// failed.
std::expected<void, std::string> send_frame(int socket, std::string const& frame, std::optional<int> fd = {});

// Receives a whole frame on a blocking socket; none when the peer closed it between frames.
std::expected<std::optional<Message>, std::string> receive_frame(int socket);

// A frame read in pieces as they arrive on a non-blocking socket.
class FrameReader {
public:
    FrameReader(FrameReader const&) = delete;
    FrameReader& operator=(FrameReader const&) = delete;
    FrameReader() = default;
    ~FrameReader();

    // Reads what is there, without waiting: the message once whole; none while more is to
    // come; an error when the socket closed or failed, or the frame is too long.
    std::expected<std::optional<Message>, std::string> read_some(int socket, bool wait = false);
    bool empty() const { return m_bytes.empty(); }

private:
    std::string m_bytes;
    std::vector<int> m_fds;
};

}
