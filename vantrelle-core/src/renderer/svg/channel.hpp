#pragma once
// A channel that carries at most one message from one thread to another: from a worker to
// the event-loop thread, or the other way. The receiver polls without blocking and tells a
// message, nothing yet, and closed without a message apart, or (a worker only) waits for one
// of the two ends; a sender dropped without sending closes the channel. A message sent after
// the receiver is gone is thrown away.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace vantrelle_core::renderer::svg {

struct NothingYet { };
struct ClosedWithoutMessage { };

template <typename T>
using Received = std::variant<T, NothingYet, ClosedWithoutMessage>;

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed; // a message came or the sender went
    std::optional<T> message;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { close(); }

    // Sends the one message and closes the channel. The message is dropped here, on the
    // sender's thread, when nobody listens any more.
    void send(T message) &&
    {
        if (!m_state)
            return;
        std::optional<T> thrown_away;
        {
            std::scoped_lock lock(m_state->mutex);
            if (m_state->receiver_gone)
                thrown_away.emplace(std::move(message));
            else
                m_state->message.emplace(std::move(message));
            m_state->sender_gone = true;
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

private:
    void close() noexcept
    {
        if (!m_state)
            return;
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->sender_gone = true;
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Never blocks. After a message or a close every later poll answers closed.
    Received<T> try_receive()
    {
        if (!m_state)
            return ClosedWithoutMessage {};
        std::optional<T> message;
        {
            std::scoped_lock lock(m_state->mutex);
            if (m_state->message) {
                message.emplace(std::move(*m_state->message));
                m_state->message.reset();
            } else if (!m_state->sender_gone) {
                return NothingYet {};
            }
        }
        m_state.reset();
        if (message)
            return std::move(*message);
        return ClosedWithoutMessage {};
    }

    // Waits for the message; none when the channel closes without one. Blocks, so never on
    // the event-loop thread. After it the channel is closed.
    std::optional<T> receive()
    {
        if (!m_state)
            return std::nullopt;
        std::optional<T> message;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait(
                lock, [this] { return m_state->message.has_value() || m_state->sender_gone; });
            if (m_state->message) {
                message.emplace(std::move(*m_state->message));
                m_state->message.reset();
            }
        }
        m_state.reset();
        return message;
    }

private:
    void close() noexcept
    {
        if (!m_state)
            return;
        std::optional<T> thrown_away;
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->receiver_gone = true;
            if (m_state->message)
                thrown_away.emplace(std::move(*m_state->message));
            m_state->message.reset();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return { Sender<T>(state), Receiver<T>(state) };
}

}
