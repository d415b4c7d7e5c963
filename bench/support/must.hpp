#pragma once
// A benchmark that cannot go on ends at once, naming itself and what failed.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace orvex::bench {

class Must {
public:
    explicit constexpr Must(char const* bench)
        : m_bench(bench)
    {
    }

    [[noreturn]] void fail(std::string const& what) const
    {
        std::fprintf(stderr, "%s: %s\n", m_bench, what.c_str());
        std::abort();
    }

    template <typename T, typename E>
    T operator()(std::expected<T, E> result) const
    {
        if (!result)
            fail(text_of(result.error()));
        return std::move(*result);
    }

    template <typename E>
    void operator()(std::expected<void, E> result) const
    {
        if (!result)
            fail(text_of(result.error()));
    }

private:
    // Our errors are strings or carry a text().
    template <typename E>
    static std::string text_of(E const& error)
    {
        if constexpr (std::is_same_v<E, std::string>)
            return error;
        else
            return error.text();
    }

    char const* m_bench = "";
};

}
