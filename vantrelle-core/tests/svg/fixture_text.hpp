#pragma once
// Test documents: fixture files read byte for byte, and edits of their text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace vantrelle_core::svg::test {

inline std::string read_fixture(char const* name)
{
    auto const path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The text with one unique piece cut out and another put in its place.
inline std::string replaced(std::string text, std::string_view piece, std::string_view with)
{
    auto const at = text.find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    EXPECT_EQ(text.find(piece, at + 1), std::string::npos) << piece << " is not unique";
    if (at != std::string::npos)
        text.replace(at, piece.size(), with);
    return text;
}

// The document with every listed part but `id` hidden: what librsvg draws of that part alone.
inline std::string alone(std::string text, std::span<char const* const> parts, std::string_view id)
{
    for (auto const* part : parts)
        if (part != id)
            text = replaced(std::move(text), std::string("id=\"") + part + "\"",
                std::string("id=\"") + part + "\" display=\"none\"");
    return text;
}

}
