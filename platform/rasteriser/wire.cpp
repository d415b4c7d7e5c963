/*
 * Frames messages for a socket: Writer appends fields in host byte order and frame() puts a 32-bit
 * payload length in front, and Reader takes the same fields back in the same order. send_frame
 * repeats sendmsg until every byte is out, attaching the optional fd only to the first call.
 * FrameReader collects bytes and received fds across recvmsg calls until the length prefix and its
 * whole payload are held, then hands both out as a Message. receive_frame drives a FrameReader
 * with blocking reads.
 */
#include "platform/rasteriser/wire.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::rasteriser::wire {

namespace {

// The prefix is copied with memcpy on both sides, so it is in host byte order.
constexpr std::size_t length_bytes = sizeof(std::uint32_t);
// Room for the fds that one receive may bring; a frame carries one at most.
constexpr std::size_t max_fds = 4;

// Reads errno, so it must be called before anything else can change it.
std::string system_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The fds in a received message's control data.
void take_fds(msghdr const& message, std::vector<int>& fds)
{
    // CMSG_NXTHDR takes a non-const msghdr, hence the const_cast; headers of any other level or
    // type are skipped.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The payload is cmsg_len less the bare header; for example, cmsg_len equal to CMSG_LEN(8)
        // gives 8 / 4 = 2 fds.
        std::size_t const count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            // CMSG_DATA need not be aligned for int, so each fd is copied out rather than
            // dereferenced.
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            fds.push_back(fd);
        }
    }
}

// One recvmsg into `buffer`: the bytes read (0 at the end of the stream), or -1 with errno.
ssize_t receive_some(int socket, char* buffer, std::size_t size, std::vector<int>& fds, bool wait)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * max_fds)];
    iovec vector { .iov_base = buffer, .iov_len = size };
    msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got = 0;
    // MSG_CMSG_CLOEXEC marks received fds close-on-exec, and an EINTR interruption is simply
    // retried.
    do
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (got < 0 && errno == EINTR);
    // Fds are collected even on a zero-byte read, so the caller's vector owns them either way.
    if (got >= 0)
        take_fds(message, fds);
    return got;
}

std::uint32_t frame_length(std::string_view bytes)
{
    std::uint32_t length = 0;
    // The caller must hold at least length_bytes bytes.
    std::memcpy(&length, bytes.data(), length_bytes);
    return length;
}

void close_all(std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

}

void Writer::put(void const* bytes, std::size_t count)
{
    m_bytes.append(static_cast<char const*>(bytes), count);
}

// The comma operator runs put and then returns *this, so calls chain.
Writer& Writer::u8(std::uint8_t value) { return put(&value, sizeof value), *this; }
Writer& Writer::u32(std::uint32_t value) { return put(&value, sizeof value), *this; }
Writer& Writer::u64(std::uint64_t value) { return put(&value, sizeof value), *this; }
Writer& Writer::f64(double value) { return put(&value, sizeof value), *this; }

Writer& Writer::text(std::string_view value)
{
    // A text is a u32 byte count followed by its bytes, with no terminator.
    u32(static_cast<std::uint32_t>(value.size()));
    put(value.data(), value.size());
    return *this;
}

Writer& Writer::transform(platform::svg::Transform const& value)
{
    return f64(value.xx).f64(value.yx).f64(value.xy).f64(value.yy).f64(value.x0).f64(value.y0);
}

Writer& Writer::rect(std::optional<platform::svg::Rect> const& value)
{
    // A tag byte comes first: 1 with four doubles after it, 0 alone; Reader::rect treats any
    // nonzero tag as present.
    u8(value ? 1 : 0);
    if (value)
        f64(value->x).f64(value->y).f64(value->width).f64(value->height);
    return *this;
}

Writer& Writer::image_limits(platform::svg::ImageLimits const& value)
{
    return u64(value.max_pixels).u64(value.max_total_pixels);
}

std::string Writer::frame() const
{
    std::string framed;
    framed.reserve(length_bytes + m_bytes.size());
    auto const length = static_cast<std::uint32_t>(m_bytes.size());
    // The prefix counts only the payload, not its own four bytes.
    framed.append(reinterpret_cast<char const*>(&length), length_bytes);
    framed += m_bytes;
    return framed;
}

bool Reader::take(void* out, std::size_t count)
{
    // m_offset never passes the size, so the subtraction cannot wrap; once failed, every take
    // zeroes its output.
    if (m_failed || m_bytes.size() - m_offset < count) {
        m_failed = true;
        std::memset(out, 0, count);
        return false;
    }
    std::memcpy(out, m_bytes.data() + m_offset, count);
    m_offset += count;
    return true;
}

std::uint8_t Reader::u8()
{
    std::uint8_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::uint32_t Reader::u32()
{
    std::uint32_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::uint64_t Reader::u64()
{
    std::uint64_t value = 0;
    take(&value, sizeof value);
    return value;
}

double Reader::f64()
{
    double value = 0;
    take(&value, sizeof value);
    return value;
}

std::string Reader::text()
{
    std::uint32_t const length = u32();
    // A failed u32 read has already set m_failed, so this check also covers that case.
    if (m_failed || m_bytes.size() - m_offset < length) {
        m_failed = true;
        return {};
    }
    std::string value(m_bytes.data() + m_offset, length);
    m_offset += length;
    return value;
}

platform::svg::Transform Reader::transform()
{
    platform::svg::Transform value;
    value.xx = f64();
    value.yx = f64();
    value.xy = f64();
    value.yy = f64();
    value.x0 = f64();
    value.y0 = f64();
    return value;
}

std::optional<platform::svg::Rect> Reader::rect()
{
    if (u8() == 0)
        return std::nullopt;
    platform::svg::Rect value;
    value.x = f64();
    value.y = f64();
    value.width = f64();
    value.height = f64();
    return value;
}

platform::svg::ImageLimits Reader::image_limits()
{
    platform::svg::ImageLimits value;
    value.max_pixels = u64();
    value.max_total_pixels = u64();
    return value;
}

std::expected<void, std::string> send_frame(int socket, std::string const& frame, std::optional<int> fd)
{
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // The control buffer is rebuilt on each pass but is attached only while sent is 0, so the
        // fd goes out once.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        iovec vector { .iov_base = const_cast<char*>(frame.data() + sent), .iov_len = frame.size() - sent };
        msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        // The fd goes with the frame's first bytes.
        if (fd && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &*fd, sizeof(int));
        }
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE; a partial send
        // resumes from `sent`.
        ssize_t const put = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error("Cannot send to the rasteriser's socket"));
        }
        sent += static_cast<std::size_t>(put);
    }
    return {};
}

std::expected<std::optional<Message>, std::string> receive_frame(int socket)
{
    FrameReader reader;
    for (;;) {
        // Sampled before the read. While no bytes of a frame are held, any error from read_some,
        // including a close, comes back as no message.
        bool const between_frames = reader.empty();
        auto got = reader.read_some(socket, true);
        if (!got && between_frames)
            return std::optional<Message> {};
        // Success with no message means the frame is still partial, so the loop reads again.
        if (!got || *got)
            return got;
    }
}

// Closes fds received for a frame that never completed; fds of a finished frame have already moved
// into its Message.
FrameReader::~FrameReader() { close_all(m_fds); }

std::expected<std::optional<Message>, std::string> FrameReader::read_some(int socket, bool wait)
{
    // Asks only for the rest of the prefix, or the rest of the current frame, so one read never
    // takes bytes or an fd belonging to the next frame. For example, with 2 bytes held it wants 2;
    // with 10 held and a length of 100, it wants 4 + 100 − 10 = 94.
    std::size_t const wanted = m_bytes.size() < length_bytes
        ? length_bytes - m_bytes.size()
        : length_bytes + frame_length(m_bytes) - m_bytes.size();
    // Each read adds at most 1 MiB to the buffer.
    std::size_t const chunk = std::min<std::size_t>(wanted, 1u << 20);
    std::size_t const had = m_bytes.size();
    m_bytes.resize(had + chunk);
    ssize_t const got = receive_some(socket, m_bytes.data() + had, chunk, m_fds, wait);
    if (got < 0) {
        // Drops the space added for the failed read, so only received bytes stay.
        m_bytes.resize(had);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::optional<Message> {};
        return std::unexpected(system_error("Cannot read the rasteriser's socket"));
    }
    m_bytes.resize(had + static_cast<std::size_t>(got));
    // A zero-byte read is the peer closing; `had` tells whether a partial frame was held.
    if (got == 0) {
        if (had == 0)
            return std::unexpected(std::string("The socket was closed"));
        return std::unexpected(std::string("The socket was closed within a frame"));
    }
    if (m_bytes.size() < length_bytes)
        return std::optional<Message> {};
    std::uint32_t const length = frame_length(m_bytes);
    // Checked as soon as the prefix is whole, before any of an oversized body is buffered.
    if (length > max_frame_bytes)
        return std::unexpected(
            fmt::format("A frame of {} bytes is past the {} a frame may have", length, max_frame_bytes));
    if (m_bytes.size() < length_bytes + length)
        return std::optional<Message> {};
    // The payload is copied out after the prefix; m_fds is cleared after the move so it is
    // certainly empty for the next frame.
    Message message { .bytes = m_bytes.substr(length_bytes), .fds = std::move(m_fds) };
    m_bytes.clear();
    m_fds.clear();
    return std::optional<Message> { std::move(message) };
}

}
