/*
 * Turns an EvalError into the text a reader sees. A table built from the error list gives each
 * kind its name and message template. message_fields renders the payload's fields to strings in
 * the order the template's {} holes take them, and fill_message puts each field, cut by excerpt,
 * into the next hole. fmt_display ties these steps together and picks a second template for an
 * UnexpectedPartialToken that has no following token; display returns the same text as a new
 * string.
 */
#include "sumwright/src/error.hpp"

#include "platform/text/excerpt.hpp"

#include <array>
#include <charconv>
#include <type_traits>

namespace sumwright {

namespace {

// name is the kind stringified by the macro, so it is spelled exactly like the enumerator.
struct ErrorText {
    std::string_view name;
    // The message; each {} takes the next field in order.
    std::string_view message;
};

// Indexed by EvalErrorKind.
constexpr std::array<ErrorText, eval_error_kind_count> error_table { {
#define SUMWRIGHT_ERROR_TEXT(name, message, ...) { #name, message },
    SUMWRIGHT_EVAL_ERRORS(SUMWRIGHT_ERROR_TEXT)
#undef SUMWRIGHT_ERROR_TEXT
} };

// UnexpectedPartialToken at the end of the text, with no second token.
constexpr std::string_view partial_token_at_end_message =
    "Found a partial token '{}' that should be followed by another partial token.";

template <typename Integer>
std::string decimal(Integer number)
{
    std::array<char, 24> digits {};
    // 24 bytes hold any 64-bit integer in decimal, since the longest, the minimum int64 with its
    // sign, takes 20 characters, so to_chars cannot run out of room and its error code can be
    // ignored.
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    (void)ec;
    return std::string(digits.data(), end);
}

std::string debug_of(Value const& value) { return value.debug(); }
std::string display_of(Value const& value) { return value.display(); }

std::string quoted(std::string_view text)
{
    std::string out;
    fmt_debug_string(text, out);
    return out;
}

std::string type_list(std::vector<ValueType> const& types)
{
    std::string out;
    fmt_debug(types, out);
    return out;
}

// The fields of an error in the order its message inserts them.
std::vector<std::string> message_fields(EvalError::Payload const& payload)
{
    using E = EvalError;
    // The lambda is instantiated once per alternative, and if constexpr picks that payload's
    // fields at compile time. Kinds whose message has no {} fall through to the last branch and
    // give no fields.
    return std::
        visit(
            [](auto const& e) -> std::vector<std::string> {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, E::WrongOperatorArgumentCount>) {
                    return { decimal(e.expected), decimal(e.actual) };
                } else if constexpr (std::is_same_v<T, E::WrongFunctionArgumentCount>) {
                    // A range whose ends differ reads as a span: expected {1, 3} with 4 passed
                    // gives "A function expected 1 to 3 arguments, but got 4." Equal ends give a
                    // single number.
                    std::string expected = decimal(e.expected.first);
                    if (e.expected.first != e.expected.last)
                        expected += " to " + decimal(e.expected.last);
                    return { expected, decimal(e.actual) };
                } else if constexpr (std::is_same_v<T, E::ExpectedString> || std::is_same_v<T, E::ExpectedInt> || std::is_same_v<T, E::ExpectedFloat> || std::is_same_v<T, E::ExpectedNumber> || std::is_same_v<T, E::ExpectedNumberOrString> || std::is_same_v<T, E::ExpectedBoolean> || std::is_same_v<T, E::ExpectedTuple> || std::is_same_v<T, E::ExpectedEmpty>) {
                    // Values rejected by type checks show in debug form, while the arithmetic
                    // errors further down use display form.
                    return { debug_of(e.actual) };
                } else if constexpr (std::is_same_v<T, E::ExpectedTupleOfLength>) {
                    return { decimal(e.expected_length), debug_of(e.actual) };
                } else if constexpr (std::is_same_v<T, E::ExpectedTupleOfLengthRange>) {
                    return { decimal(e.expected_length.first), decimal(e.expected_length.last),
                        debug_of(e.actual) };
                } else if constexpr (std::is_same_v<T,
                                         E::VariableNotBound> || std::is_same_v<T, E::FunctionNotBound>) {
                    // Identifiers, and the expression and message of a bad regular expression, go
                    // through fmt_debug_string rather than in raw.
                    return { quoted(e.identifier) };
                } else if constexpr (std::is_same_v<T, E::ExpectedOneOf>) {
                    return { type_list(e.expected), debug_of(e.actual) };
                } else if constexpr (std::is_same_v<T, E::WrongTypeCombination>) {
                    return { e.op.debug(), type_list(e.actual) };
                } else if constexpr (std::is_same_v<T, E::UnexpectedPartialToken>) {
                    // Two fields only when a second token exists. Otherwise fmt_display switches
                    // to the one-hole message, so the number of holes still matches the number of
                    // fields.
                    if (e.second)
                        return { e.first.display(), e.second->display() };
                    return { e.first.display() };
                } else if constexpr (std::is_same_v<T, E::AddError>) {
                    return { display_of(e.augend), display_of(e.addend) };
                } else if constexpr (std::is_same_v<T, E::SubtractError>) {
                    return { display_of(e.minuend), display_of(e.subtrahend) };
                } else if constexpr (std::is_same_v<T, E::NegateError>) {
                    return { display_of(e.argument) };
                } else if constexpr (std::is_same_v<T, E::MultiplyError>) {
                    return { display_of(e.multiplicand), display_of(e.multiplier) };
                } else if constexpr (std::is_same_v<T,
                                         E::DivideError> || std::is_same_v<T, E::ModulateError>) {
                    return { display_of(e.dividend), display_of(e.divisor) };
                } else if constexpr (std::is_same_v<T, E::InvalidRegularExpression>) {
                    return { quoted(e.expression), quoted(e.message) };
                } else if constexpr (std::is_same_v<T, E::IllegalEscapeSequence>) {
                    // Escape text and custom messages go in as they are, unquoted.
                    return { e.text };
                } else if constexpr (std::is_same_v<T, E::UsizeNotInt> || std::is_same_v<T, E::IntNotUsize>) {
                    return { decimal(e.value) };
                } else if constexpr (std::is_same_v<T, E::Custom>) {
                    return { e.message };
                } else {
                    return {};
                }
            },
            payload);
}

// A field quotes a formula's own text or values, which may be megabytes long; it is cut to
// a length a log line can show, with its full size.
void fill_message(std::string_view message, std::vector<std::string> const& fields, std::string& out)
{
    std::size_t next = 0;
    // Holes are searched for only in what remains of the template, never in text already inserted,
    // so a field that itself contains {} is not filled again. Once the fields run out, the rest of
    // the template, holes included, is copied unchanged, and extra fields are dropped. Example:
    // "Error adding {} + {}" with fields "1" and "2" gives "Error adding 1 + 2".
    while (true) {
        std::size_t hole = message.find("{}");
        if (hole == std::string_view::npos || next == fields.size()) {
            out += message;
            return;
        }
        out += message.substr(0, hole);
        out += platform::text::excerpt(fields[next++]);
        // hole + 2 steps past both characters of the {} just filled.
        message.remove_prefix(hole + 2);
    }
}

}

std::string_view eval_error_kind_name(EvalErrorKind kind)
{
    // The enumerator's value is its table row, because the enum and the table come from the same
    // list in the same order.
    return error_table[static_cast<std::size_t>(kind)].name;
}

void EvalError::fmt_display(std::string& out) const
{
    // The payload's variant index is its kind, so it selects the same row as eval_error_kind_name
    // would.
    std::string_view message = error_table[m_payload.index()].message;
    if (auto const* partial = get_if<UnexpectedPartialToken>(); partial != nullptr && !partial->second)
        message = partial_token_at_end_message;
    fill_message(message, message_fields(m_payload), out);
}

std::string EvalError::display() const
{
    std::string out;
    fmt_display(out);
    return out;
}

}
