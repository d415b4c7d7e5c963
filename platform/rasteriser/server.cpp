/*
 * Runs the rasteriser side of the protocol. serve wraps the socket in a Server, which reads one
 * frame at a time, dispatches on its op byte and sends one answer frame for every request except
 * Free. Parsed documents are kept in a map under the id the program chose, until Free erases them.
 * Each answer starts with a status and that document's decoded pixel count. Drawn pixels go back
 * as a memfd sent with the frame, and a refused image sends its own answer and ends the process.
 */
#include "platform/rasteriser/server.hpp"

#include "platform/rasteriser/wire.hpp"
#include "platform/svg/svg.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace platform::rasteriser {

namespace {

using platform::svg::Document;
using platform::svg::Pixmap;
using wire::Op;
using wire::Status;

// A new pixmap over a memfd, which goes to the program with the answer.
struct SharedPixmap {
    Pixmap pixmap;
    int fd = -1;
};

std::expected<SharedPixmap, std::string> make_shared_pixmap(std::uint32_t width, std::uint32_t height)
{
    if (auto refused = Pixmap::refuse_size(width, height))
        return std::unexpected(std::move(*refused));
    std::size_t const bytes = std::size_t { width } * height * 4;
    // MFD_ALLOW_SEALING lets the program seal the memfd before it maps it; MFD_CLOEXEC keeps it
    // out of anything executed later.
    int const fd = ::memfd_create("orvex-pixmap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return std::unexpected(
            fmt::format("Cannot make shared memory for a pixmap: {}", std::strerror(errno)));
    void* data = MAP_FAILED;
    // If ftruncate fails, data stays MAP_FAILED, so both failures take the path that closes the
    // fd.
    if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return std::unexpected(fmt::format("Out of memory for a pixmap of {}x{} pixels", width, height));
    }
    return SharedPixmap { Pixmap::adopt_mapping(width, height, static_cast<std::uint8_t*>(data), bytes), fd };
}

class Server {
public:
    explicit Server(int socket)
        : m_socket(socket)
    {
    }

    int run()
    {
        for (;;) {
            auto message = wire::receive_frame(m_socket);
            // A receive error and a closed socket (no message) both end the loop with status 0.
            if (!message || !*message)
                return 0;
            wire::Reader request((*message)->bytes);
            answer(request);
        }
    }

private:
    struct Entry {
        std::unique_ptr<Document> document;
    };

    void answer(wire::Reader& request)
    {
        // The op byte and then the document id, as every request from the program begins.
        auto const op = static_cast<Op>(request.u8());
        std::uint32_t const id = request.u32();
        switch (op) {
        case Op::Parse:
            return parse(id, request);
        case Op::Free:
            // No answer, because the program's tell waits for none.
            m_documents.erase(id);
            return;
        case Op::LimitImages:
            if (auto* document = find(id))
                document->limit_image_pixels(request.u64());
            // Answers Done even for an unknown id, since the program discards the reply.
            return send(head(id, Status::Done));
        case Op::NodeKind:
            if (auto* document = find(id)) {
                auto const kind = document->node_kind(request.text());
                // 0 for no such node, 1 for a group, 2 for anything else, as
                // RemoteDrawing::node_kind decodes them.
                return send(head(id, Status::Done)
                                .u8(!kind                                         ? 0
                                        : *kind == platform::svg::NodeKind::Group ? 1
                                                                                  : 2));
            }
            return failed(id, "no such document");
        case Op::InkBounds:
            if (auto* document = find(id))
                return send(head(id, Status::Done).rect(document->ink_bounds(request.text())));
            return failed(id, "no such document");
        case Op::ContentBounds:
            if (auto* document = find(id))
                return send(head(id, Status::Done).rect(document->content_bounds()));
            return failed(id, "no such document");
        case Op::Draw:
        case Op::DrawNode:
            return draw(id, op, request);
        }
        // Reached only by an op byte that no case of the enum matches.
        failed(id, "no such request");
    }

    Document* find(std::uint32_t id)
    {
        auto const found = m_documents.find(id);
        return found == m_documents.end() ? nullptr : found->second.document.get();
    }

    std::uint64_t decoded(std::uint32_t id)
    {
        auto* document = find(id);
        // 0 for an unknown id. The program's ids start at 1, so a refusal's head(0, ...) carries
        // 0.
        return document ? document->decoded_image_pixels() : 0;
    }

    void parse(std::uint32_t id, wire::Reader& request)
    {
        bool const fonts = request.u8() != 0;
        std::string const private_element = request.text();
        auto const limits = request.image_limits();
        std::string const text = request.text();
        if (request.failed())
            return failed(id, "the request is cut short");
        // The program hears of a refusal as the decoder announces the image, not after the
        // decoder has gone on through data nobody keeps.
        auto const refused = [this](std::string const& refusal) {
            // The answer goes out before _exit, which skips every destructor and exit handler; the
            // program reaps the process.
            send(head(0, Status::Refused).text(refusal));
            ::_exit(0);
        };
        // Without the fonts flag, no font database is passed.
        auto document = Document::parse(
            text, fonts ? platform::svg::FontDatabase::system() : nullptr, private_element, limits, refused);
        if (!document)
            return failed(id, document.error());
        auto const size = document->size();
        // A second parse under the same id replaces the earlier document.
        m_documents[id] = Entry { std::make_unique<Document>(std::move(*document)) };
        send(head(id, Status::Done).f64(size.width).f64(size.height));
    }

    void draw(std::uint32_t id, Op op, wire::Reader& request)
    {
        auto* document = find(id);
        if (!document)
            return failed(id, "no such document");
        std::uint32_t const width = request.u32();
        std::uint32_t const height = request.u32();
        std::string const node = op == Op::DrawNode ? request.text() : std::string();
        auto const transform = request.transform();
        if (request.failed())
            return failed(id, "the request is cut short");
        auto target = make_shared_pixmap(width, height);
        if (!target)
            return failed(id, target.error());
        // Drawn straight into the memfd's mapping, so the pixels need no copy to reach the
        // program.
        auto drawn = op == Op::DrawNode ? document->render_node(target->pixmap, node, transform)
                                        : document->render(target->pixmap, transform);
        if (!drawn) {
            ::close(target->fd);
            return failed(id, drawn.error());
        }
        // The fd is sent with the answer and then closed here, because the program receives its
        // own descriptor for the same memfd.
        send(head(id, Status::Done).u32(width).u32(height), target->fd);
        ::close(target->fd);
    }

    // An answer's first fields: how the call went and what the document has decoded.
    wire::Writer head(std::uint32_t id, Status status)
    {
        wire::Writer writer;
        // Every answer, success or failure, starts with these nine bytes, which Connection::call
        // strips.
        writer.u8(static_cast<std::uint8_t>(status)).u64(decoded(id));
        return writer;
    }

    // The program reads every answer; one it cannot get ends it with the socket.
    void send(wire::Writer const& answer, std::optional<int> fd = {})
    {
        (void)wire::send_frame(m_socket, answer.frame(), fd);
    }

    // A failure carries its message as the only field after the head.
    void failed(std::uint32_t id, std::string_view text) { send(head(id, Status::Failed).text(text)); }

    int m_socket = -1;
    std::unordered_map<std::uint32_t, Entry> m_documents;
};

}

int serve(int socket)
{
    Server server(socket);
    return server.run();
}

}
