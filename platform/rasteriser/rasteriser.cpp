/*
 * Runs the rasteriser program as a child process and serves the svg Drawing interface through
 * requests over its socket. ProcessRasteriser starts the child in ensure_running and shares one
 * Connection with every RemoteDrawing it parses. Each request goes through Connection::call, which
 * sends the frame, polls for the answer and charges the waits to a WatchTime budget. A failure is
 * kept in the Connection, kills the child, and becomes the refusal of each drawing that calls it
 * next; the next parse then starts a fresh child. Drawn pixels come back as a memfd that
 * map_pixmap seals and maps.
 */
#include "platform/rasteriser/rasteriser.hpp"

#include "platform/process/process.hpp"
#include "platform/rasteriser/wire.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace platform::rasteriser {

namespace {

using namespace std::chrono_literals;
using platform::svg::Pixmap;
using Clock = std::chrono::steady_clock;
using wire::Op;
using wire::Status;

// The file name default_program looks for beside the running executable.
constexpr std::string_view program_name = "orvex-rasteriser";
// How often a wait looks at the rasteriser's memory and the time.
constexpr auto watch_interval = 20ms;
// How long an ended rasteriser is given to be reaped, for the text of how it ended.
constexpr auto reap_wait = 1s;

// Who a failure names: an element, or the face for the whole drawing.
std::string holder_text(std::string_view holder)
{
    // An empty holder stands for the whole drawing, as parse and the whole-drawing calls pass it;
    // an id such as hand gives "Element 'hand'".
    return holder.empty() ? std::string("The face") : fmt::format("Element '{}'", holder);
}

std::string seconds_text(std::chrono::milliseconds budget)
{
    // Whole seconds print without a fraction, so 5000 ms gives "5 s"; otherwise {:g} trims the
    // decimals, so 300 ms gives "0.3 s".
    if (budget.count() % 1000 == 0)
        return fmt::format("{} s", budget.count() / 1000);
    return fmt::format("{:g} s", static_cast<double>(budget.count()) / 1000.0);
}

// The shift rounds down to whole mebibytes: 67108864 bytes gives "64 MiB", and so does one byte
// more.
std::string mebibytes(std::uint64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

// A pixmap over the memfd the rasteriser drew into, sealed first so that it can no longer
// shrink under this process's mapping.
std::expected<Pixmap, std::string> map_pixmap(int fd, std::uint32_t width, std::uint32_t height)
{
    // The same size check the server makes before it creates the memfd, done before the byte count
    // is multiplied out.
    if (auto refused = Pixmap::refuse_size(width, height))
        return std::unexpected(std::move(*refused));
    // Four bytes a pixel: 20 by 20 pixels is 1600 bytes.
    std::size_t const bytes = std::size_t { width } * height * 4;
    struct stat status { };
    // Adding seals fails unless the memfd was made with sealing allowed, as the server's is.
    // Sealing before fstat fixes the size that is then read, and a file of any size other than
    // width*height*4 is refused, so the mapping cannot reach past its end.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 || ::fstat(fd, &status) != 0
        || static_cast<std::uint64_t>(status.st_size) != bytes)
        return std::unexpected(std::string("the rasteriser sent pixels that cannot be read"));
    // The mapping stays valid after the descriptor is closed, which the Answer does when it is
    // destroyed.
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return std::unexpected(fmt::format("Out of memory for a pixmap of {}x{} pixels", width, height));
    return Pixmap::adopt_mapping(width, height, static_cast<std::uint8_t*>(data), bytes);
}

// One answer: the status and decoded pixel count from its nine-byte head, the op's fields after
// it, and any descriptors passed with it, which the Answer owns and closes.
struct Answer {
    Status status = Status::Failed;
    std::uint64_t decoded_pixels = 0;
    std::string bytes;
    std::vector<int> fds;

    ~Answer()
    {
        for (int fd : fds)
            ::close(fd);
    }
    Answer() = default;
    // exchange leaves the source's list empty, so its destructor closes nothing and each
    // descriptor is closed exactly once.
    Answer(Answer&& other) noexcept
        : status(other.status)
        , decoded_pixels(other.decoded_pixels)
        , bytes(std::move(other.bytes))
        , fds(std::exchange(other.fds, {}))
    {
    }
    Answer& operator=(Answer&&) = delete;
};

}

// One rasteriser process and its socket. Once it has failed (ended, out of time or memory, an
// image refused), every call fails with that text.
struct ProcessRasteriser::Connection {
    platform::process::Child child;
    // Owned: closed by the destructor.
    int socket = -1;
    ProcessOptions options;
    // The time spent waiting for its answers since the budget started, if it has.
    platform::process::WatchTime waited;
    // Stays false until start_budget or the first call, which starts the budget instead of
    // skipping a stretch.
    bool budget_started = false;
    // Once set, call returns this text and tell sends nothing, and
    // ProcessRasteriser::ensure_running makes a new Connection for the next parse.
    std::optional<std::string> failure;

    Connection(platform::process::Child process, int socket, ProcessOptions const& options)
        : child(std::move(process))
        , socket(socket)
        , options(options)
        , waited(options.now)
    {
    }
    ~Connection() { ::close(socket); }

    void start_budget()
    {
        // Restarting both zeroes the count and takes a fresh reading, so nothing before this point
        // is charged.
        waited.restart();
        budget_started = true;
    }

    // Sends the request and waits for its answer; the failure, naming `holder`, otherwise.
    std::expected<Answer, std::string> call(wire::Writer const& request, std::string_view holder)
    {
        if (failure)
            return std::unexpected(*failure);
        // Between requests it has nothing to do: that time is not its.
        if (budget_started)
            waited.skip();
        else
            start_budget();
        // fail records the text and kills the child, so every later call on this connection
        // returns the same text.
        if (auto sent = send(request.frame(), holder); !sent)
            return std::unexpected(fail(std::move(sent.error())));
        auto message = receive(holder);
        if (!message)
            return std::unexpected(fail(std::move(message.error())));
        Answer answer;
        answer.fds = std::move(message->fds);
        // The head is a status byte followed by a u64 count of decoded image pixels; a frame
        // shorter than these nine bytes leaves the reader failed.
        wire::Reader head(message->bytes);
        answer.status = static_cast<Status>(head.u8());
        answer.decoded_pixels = head.u64();
        if (head.failed())
            return std::unexpected(fail(fmt::format("{} could not be drawn: its rasteriser gave an answer "
                                                    "that cannot be read",
                holder_text(holder))));
        // Skips those nine bytes; what is left are the op's own fields.
        answer.bytes = message->bytes.substr(9);
        if (answer.status == Status::Refused) {
            wire::Reader reason(answer.bytes);
            auto text = reason.text();
            // The rasteriser exits on its own right after it sends a refusal, so it gets up to
            // reap_wait to end before it is killed.
            child.wait_until(Clock::now() + reap_wait);
            child.kill();
            return std::unexpected(fail(std::move(text)));
        }
        return answer;
    }

    // Sends without waiting (no answer comes).
    void tell(wire::Writer const& request)
    {
        // No reply is awaited; the send is non-blocking and its result is ignored, so a full
        // socket or an ended child simply drops the message.
        if (failure)
            return;
        auto const frame = request.frame();
        (void)::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Returns the text so that callers can wrap it in std::unexpected in a single expression.
    std::string fail(std::string text)
    {
        failure = text;
        child.kill();
        return text;
    }

    std::string ended_text(std::string_view holder)
    {
        // Waiting up to reap_wait lets the text say how the child ended, such as by a signal and
        // its number; a child that is still running by then is killed, and that ending is
        // reported.
        auto ending = child.wait_until(Clock::now() + reap_wait);
        if (!ending)
            ending = child.kill();
        return fmt::format(
            "{} could not be drawn: its rasteriser ended ({})", holder_text(holder), ending->text());
    }

    // The reason to end it now, if any: the time is up, or it takes too much memory.
    std::optional<std::string> overrun(std::string_view holder) const
    {
        // spent only grows through wait_for's looks. With a 300 ms budget and a child that never
        // answers, fifteen 20 ms waits bring it to 300 ms and the call ends.
        if (waited.spent() >= options.budget)
            return fmt::format(
                "{} took more than {} to draw", holder_text(holder), seconds_text(options.budget));
        // Checked only when a memory limit was given; if the resident size cannot be read, that
        // does not count as a breach.
        if (options.memory_bytes) {
            if (auto const resident = child.resident_bytes(); resident && *resident > *options.memory_bytes)
                return fmt::format("{} could not be drawn: its rasteriser took more than {} of memory",
                    holder_text(holder), mebibytes(*options.memory_bytes));
        }
        return std::nullopt;
    }

    std::expected<void, std::string> send(std::string const& frame, std::string_view holder)
    {
        std::size_t sent = 0;
        // Loops because a non-blocking send may take only part of the frame.
        while (sent < frame.size()) {
            ssize_t const put =
                ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put >= 0) {
                sent += static_cast<std::size_t>(put);
                continue;
            }
            if (errno == EINTR)
                continue;
            // Any error other than a full buffer, such as a closed peer, is reported as the
            // rasteriser's end; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE here.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return std::unexpected(ended_text(holder));
            // The checks run before each wait, so a child that stops reading is ended within about
            // one watch interval of its limit.
            if (auto reason = overrun(holder))
                return std::unexpected(std::move(*reason));
            pollfd ready { .fd = socket, .events = POLLOUT, .revents = 0 };
            wait_for(ready);
        }
        return {};
    }

    std::expected<wire::Message, std::string> receive(std::string_view holder)
    {
        // Declared outside the loop so that the bytes of a frame read so far are kept across
        // waits.
        wire::FrameReader reader;
        for (;;) {
            auto got = reader.read_some(socket);
            // An error means the socket failed or closed; a value holding no message means the
            // frame is not complete yet.
            if (!got)
                return std::unexpected(ended_text(holder));
            if (*got)
                return std::move(**got);
            if (auto reason = overrun(holder))
                return std::unexpected(std::move(*reason));
            pollfd ready { .fd = socket, .events = POLLIN, .revents = 0 };
            wait_for(ready);
        }
    }

    // Waits for the socket at most until the next look, and counts the wait.
    void wait_for(pollfd& ready)
    {
        // left is the rest of the budget, rounded up to whole milliseconds. The wait is at most
        // the watch interval and at least 1 ms, even when the budget is already spent: with 295 ms
        // of 300 spent the wait is 5 ms, and with 4.9 s of 5 s spent it is 20 ms.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(options.budget - waited.spent());
        auto const asked = std::clamp(left, 1ms, std::chrono::milliseconds(watch_interval));
        ::poll(&ready, 1, static_cast<int>(asked.count()));
        // poll's result is not read, because the next send or read finds out what happened. The
        // look charges the real stretch, capped at asked plus the allowance, so a stop of this
        // process during poll adds at most about 100 ms.
        waited.look(asked);
    }
};

namespace {

using Connection = ProcessRasteriser::Connection;

// A document parsed in a rasteriser process. Kinds and bounds are asked once per id.
class RemoteDrawing final : public platform::svg::Drawing {
public:
    // decoded is the parse answer's pixel count, and each later answer replaces it.
    RemoteDrawing(std::shared_ptr<Connection> connection, std::uint32_t id, platform::svg::Size size,
        std::uint64_t decoded)
        : m_connection(std::move(connection))
        , m_id(id)
        , m_size(size)
        , m_decoded(decoded)
    {
    }
    ~RemoteDrawing() override
    {
        // After a failure tell sends nothing, and a replacement child never held this id.
        m_connection->tell(wire::Writer().u8(static_cast<std::uint8_t>(Op::Free)).u32(m_id));
    }

    platform::svg::Size size() const override { return m_size; }
    std::optional<std::string> refusal() const override { return m_refusal; }
    std::uint64_t decoded_image_pixels() const override { return m_decoded; }

    void limit_image_pixels(std::uint64_t max_total_pixels) override
    {
        (void)call(request(Op::LimitImages).u64(max_total_pixels), {});
    }

    std::optional<platform::svg::NodeKind> node_kind(std::string_view id) const override
    {
        // A cached id, including one cached as having no node, is answered without a request.
        auto const known = m_kinds.find(std::string(id));
        if (known != m_kinds.end())
            return known->second;
        std::optional<platform::svg::NodeKind> kind;
        if (auto answer = call(request(Op::NodeKind).text(id), id);
            answer && answer->status == Status::Done) {
            // The server's codes: 0 no such node, 1 Group, and anything else Other.
            auto const code = wire::Reader(answer->bytes).u8();
            if (code != 0)
                kind = code == 1 ? platform::svg::NodeKind::Group : platform::svg::NodeKind::Other;
        }
        // Results are cached only while there is no refusal, so an empty answer caused by a failed
        // call is never remembered as the node's.
        if (!m_refusal)
            m_kinds.emplace(std::string(id), kind);
        return kind;
    }

    std::optional<platform::svg::Rect> ink_bounds(std::string_view id) const override
    {
        auto const known = m_ink.find(std::string(id));
        if (known != m_ink.end())
            return known->second;
        std::optional<platform::svg::Rect> ink;
        if (auto answer = call(request(Op::InkBounds).text(id), id); answer && answer->status == Status::Done)
            ink = wire::Reader(answer->bytes).rect();
        if (!m_refusal)
            m_ink.emplace(std::string(id), ink);
        return ink;
    }

    std::optional<platform::svg::Rect> content_bounds() const override
    {
        // Not cached: each call is a round trip, or the stored refusal.
        if (auto answer = call(request(Op::ContentBounds), {}); answer && answer->status == Status::Done)
            return wire::Reader(answer->bytes).rect();
        return std::nullopt;
    }

    std::expected<Pixmap, std::string> draw(
        std::uint32_t width, std::uint32_t height, platform::svg::Transform const& transform) const override
    {
        // An empty holder, so failures name "The face".
        return pixmap_of(call(request(Op::Draw).u32(width).u32(height).transform(transform), {}));
    }

    std::expected<Pixmap, std::string> draw_node(std::uint32_t width, std::uint32_t height,
        std::string_view id, platform::svg::Transform const& transform) const override
    {
        return pixmap_of(
            call(request(Op::DrawNode).u32(width).u32(height).text(id).transform(transform), id));
    }

private:
    wire::Writer request(Op op) const
    {
        wire::Writer writer;
        // Every request starts with the op byte and the document id, which is the order the
        // server's answer() reads them in.
        writer.u8(static_cast<std::uint8_t>(op)).u32(m_id);
        return writer;
    }

    // The answer, with what it says of the document kept; a failure of the process is the
    // drawing's refusal from then on.
    std::expected<Answer, std::string> call(wire::Writer const& request, std::string_view holder) const
    {
        // Once refused, the stored text comes back without touching the connection, even after a
        // later parse has started a new rasteriser.
        if (m_refusal)
            return std::unexpected(*m_refusal);
        auto answer = m_connection->call(request, holder);
        if (!answer) {
            m_refusal = answer.error();
            return answer;
        }
        // Every answer's head carries the document's decoded pixel count, so decoded_image_pixels
        // follows the latest answer.
        m_decoded = answer->decoded_pixels;
        return answer;
    }

    static std::expected<Pixmap, std::string> pixmap_of(std::expected<Answer, std::string> answer)
    {
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        wire::Reader fields(answer->bytes);
        // A Failed status carries a message. Otherwise the fields are width and height with
        // exactly one descriptor, and map_pixmap checks them against the memfd's size.
        if (answer->status == Status::Failed)
            return std::unexpected(fields.text());
        std::uint32_t const width = fields.u32();
        std::uint32_t const height = fields.u32();
        if (fields.failed() || answer->fds.size() != 1)
            return std::unexpected(std::string("the rasteriser sent pixels that cannot be read"));
        return map_pixmap(answer->fds.front(), width, height);
    }

    std::shared_ptr<Connection> m_connection;
    std::uint32_t m_id = 0;
    platform::svg::Size m_size;
    // mutable because the const Drawing methods update the refusal and the caches.
    mutable std::uint64_t m_decoded = 0;
    mutable std::optional<std::string> m_refusal;
    mutable std::unordered_map<std::string, std::optional<platform::svg::NodeKind>> m_kinds;
    mutable std::unordered_map<std::string, std::optional<platform::svg::Rect>> m_ink;
};

}

std::string default_program()
{
    // A path beside the running program that is not a regular file, or whose check fails, falls
    // back to the path the build recorded.
    if (auto beside = platform::process::program_beside_self(program_name)) {
        std::error_code error;
        if (std::filesystem::is_regular_file(*beside, error))
            return *beside;
    }
    return ORVEX_RASTERISER_BUILT;
}

std::expected<std::unique_ptr<ProcessRasteriser>, std::string> ProcessRasteriser::start(
    ProcessOptions options)
{
    // new rather than make_unique, because the constructor is private.
    std::unique_ptr<ProcessRasteriser> rasteriser(new ProcessRasteriser(std::move(options)));
    if (auto running = rasteriser->ensure_running(); !running)
        return std::unexpected(std::move(running.error()));
    return rasteriser;
}

ProcessRasteriser::~ProcessRasteriser() = default;

std::expected<void, std::string> ProcessRasteriser::ensure_running()
{
    // A live connection is reused. A failed one is replaced, and the old object lives on only
    // through drawings that still hold it.
    if (m_connection && !m_connection->failure)
        return {};
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of programs this process starts; the child is given ends[1]
    // through spawn's fd list.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(fmt::format(
            "The face could not be drawn: no socket for its rasteriser: {}", std::strerror(errno)));
    // --cpu-seconds is always passed and --memory only with a limit, as the name-value pairs the
    // rasteriser's main reads.
    std::vector<std::string> arguments { "--cpu-seconds", std::to_string(m_options.cpu_seconds) };
    if (m_options.memory_bytes)
        arguments.insert(arguments.end(), { "--memory", std::to_string(*m_options.memory_bytes) });
    auto child = platform::process::Child::spawn(
        { .program = m_options.program, .arguments = std::move(arguments), .fds = { ends[1] } });
    ::close(ends[1]);
    if (!child) {
        ::close(ends[0]);
        return std::unexpected(fmt::format(
            "The face could not be drawn: its rasteriser could not be started: {}", child.error()));
    }
    m_connection = std::make_shared<Connection>(std::move(*child), ends[0], m_options);
    return {};
}

std::expected<std::unique_ptr<platform::svg::Drawing>, std::string> ProcessRasteriser::parse(
    std::string_view text, platform::svg::ParseOptions const& options)
{
    if (auto running = ensure_running(); !running)
        return std::unexpected(std::move(running.error()));
    // m_next_document only grows and lives in ProcessRasteriser, so ids stay distinct across
    // restarted children, and 0 is never given out.
    std::uint32_t const id = m_next_document++;
    wire::Writer request;
    // Field order: fonts flag, private element name, image limits, then the document text, as the
    // server's parse reads them.
    request.u8(static_cast<std::uint8_t>(Op::Parse))
        .u32(id)
        .u8(options.fonts ? 1 : 0)
        .text(options.private_element)
        .image_limits(options.image_limits)
        .text(text);
    // Called directly because no RemoteDrawing exists yet to keep a refusal; the first call on a
    // connection also starts its budget.
    auto answer = m_connection->call(request, {});
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    wire::Reader fields(answer->bytes);
    if (answer->status == Status::Failed)
        return std::unexpected(fields.text());
    platform::svg::Size size;
    size.width = fields.f64();
    size.height = fields.f64();
    // The drawing shares the connection, which stays alive for as long as any drawing holds it.
    return std::make_unique<RemoteDrawing>(m_connection, id, size, answer->decoded_pixels);
}

void ProcessRasteriser::start_budget()
{
    if (m_connection)
        m_connection->start_budget();
}

std::optional<int> ProcessRasteriser::pid() const
{
    // None once the connection has failed, because fail has already killed that child.
    if (!m_connection || m_connection->failure)
        return std::nullopt;
    return m_connection->child.pid();
}

}
