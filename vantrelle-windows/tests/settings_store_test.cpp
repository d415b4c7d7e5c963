/*
 * Tests how named settings are read from and written to a per-program registry key. The first
 * tests use an in-memory fake store that records every call and can be told to fail chosen ones;
 * the later ones use a file store that keeps each key as a registry-export text file under a
 * folder. load_settings queries only the option table's names, in table order, and keeps a value
 * only when its registry type, size and range fit. save_settings creates the key, then sets or
 * removes each table name in turn and stops at the first failure. read_stored_settings also
 * reports a file it cannot read, and settings_for_run layers stored values, command-line arguments
 * and defaults.
 */
#include "vantrelle-windows/src/settings_store.hpp"

#include "platform/registry/fake.hpp"
#include "platform/registry/file_store.hpp"
#include "platform/registry/tests/support.hpp"
#include "platform/testing/log_capture.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrelle_windows {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
using registry::Value;
using registry::testing::bytes;
using registry::testing::HangGuard;
using registry::testing::opens_fifo;
using registry::testing::padded_to;
using registry::testing::read_text;
using registry::testing::TemporaryFolder;
using registry::testing::utf16_file;
using vantrelle_core::settings::OptionDefinition;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::Rgb;
using vantrelle_core::settings::SettingsMap;
using vantrelle_core::settings::TimeFormat;

// The key path used by every store call for the program name "Orvex"; KeyPath checks that
// registry_key_path builds exactly this.
constexpr std::string_view key = "Software\\Vantrelle\\Orvex";

// Builds a raw value of any type number, so tests can store data whose size or type does not fit
// its name.
Value typed(std::uint32_t type, std::vector<std::uint8_t> data) { return Value { type, std::move(data) }; }

// Encodes UTF-16 code units as little-endian bytes, low byte first, and adds no terminator; for
// example u"#" (0x0023) becomes 23 00. Callers that want terminators include them in the view's
// length.
Value utf16(std::uint32_t type, std::u16string_view units)
{
    Value value { .type = type };
    for (char16_t unit : units) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xff));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return value;
}

// Calls insert for each pair in list order, so expected maps can be written inline.
SettingsMap map_of(std::initializer_list<std::pair<std::string_view, OptionValue>> entries)
{
    SettingsMap map;
    for (auto const& [name, value] : entries)
        map.insert(name, value);
    return map;
}

// A table with every kind, the time format included, which the built-in table lacks.
std::array<OptionDefinition, 3> const table_with_time_format { {
    { .default_value = OptionValue::time_format(TimeFormat::Auto), .name = "format", .label = "Time format" },
    { .default_value = OptionValue::number(0),
        .minimum = -10,
        .maximum = 10,
        .name = "offset",
        .label = "Offset" },
    { .default_value = OptionValue::color(Rgb {}), .name = "color", .label = "Color" },
} };

TEST(SettingsStore, KeyPath) { EXPECT_EQ(registry_key_path("Orvex"), key); }

// With nothing stored, load gives an empty map and not the defaults; filling defaults is the
// separate step checked by the loop below.
TEST(SettingsStore, NoKeyGivesAnEmptyMapAndThePipelineTheDefaults)
{
    registry::FakeStore store;
    auto const loaded = load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
    EXPECT_TRUE(loaded.empty());
    auto const filled = vantrelle_core::settings::fill_setting_defaults(loaded, BUILTIN_FACE_OPTIONS);
    for (auto const& definition : BUILTIN_FACE_OPTIONS)
        EXPECT_EQ(filled.get(definition.name), definition.default_value) << definition.name;

    // Every call now fails, and load still returns an empty map, so for load_settings a key that
    // cannot be opened looks the same as one that is absent.
    store.contents().fail = [](registry::Call const&) -> std::optional<registry::Error> {
        return registry::Error { registry::code::access_denied, "denied" };
    };
    EXPECT_TRUE(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS).empty()) << "a key that cannot be opened";
}

// One row of the read table: the raw value stored under name, and the option value load must
// produce, or nullopt when the value must be dropped.
struct ReadCase {
    std::string_view what;
    std::string_view name;
    Value stored;
    std::optional<OptionValue> read;
};

TEST(SettingsStore, ReadsByTypeSizeAndRange)
{
    auto const green = OptionValue::color(Rgb { 0, 255, 0 });
    // The rows fix the read rules. Size must be a DWORD between 50 and 100 inclusive (120 is
    // refused, and -5 becomes a huge unsigned value). Booleans are any non-zero DWORD of exactly
    // four bytes, big-endian included, so 01 00 00 00 read big-endian is 0x01000000 and means
    // true. Colours must be a single string in a string type; surrounding spaces and missing or
    // extra trailing terminators are tolerated, but an inner zero, a second string, "#0f0", a lone
    // surrogate or an unknown type number is refused.
    ReadCase const cases[] = {
        { "size 90", "size", registry::dword_value(90), OptionValue::number(90) },
        { "size at its minimum", "size", registry::dword_value(50), OptionValue::number(50) },
        { "size at its maximum", "size", registry::dword_value(100), OptionValue::number(100) },
        { "size 120, above its maximum", "size", registry::dword_value(120), std::nullopt },
        { "size -5", "size", registry::dword_value(static_cast<std::uint32_t>(-5)), std::nullopt },
        { "size as big-endian 90", "size", typed(registry::type::dword_big_endian, bytes({ 0, 0, 0, 90 })),
            OptionValue::number(90) },
        { "size as a string", "size", registry::string_value("90"), std::nullopt },
        { "seconds as a QWORD", "seconds", registry::qword_value(1), std::nullopt },
        { "seconds as an 8-byte DWORD", "seconds",
            typed(registry::type::dword, bytes({ 1, 0, 0, 0, 0, 0, 0, 0 })), std::nullopt },
        { "seconds as a 3-byte DWORD", "seconds", typed(registry::type::dword, bytes({ 1, 0, 0 })),
            std::nullopt },
        { "seconds big-endian 00 00 00 01", "seconds",
            typed(registry::type::dword_big_endian, bytes({ 0, 0, 0, 1 })), OptionValue::boolean(true) },
        { "seconds big-endian 01 00 00 00", "seconds",
            typed(registry::type::dword_big_endian, bytes({ 1, 0, 0, 0 })), OptionValue::boolean(true) },
        { "seconds 0", "seconds", registry::dword_value(0), OptionValue::boolean(false) },
        { "seconds any non-zero", "seconds", registry::dword_value(0x80000000), OptionValue::boolean(true) },
        { "seconds as binary", "seconds", typed(registry::type::binary, bytes({ 1, 0, 0, 0 })),
            std::nullopt },
        { "color \" 00FF00 \" as REG_SZ", "color", registry::string_value(" 00FF00 "), green },
        { "color without its terminator", "color", utf16(registry::type::sz, u"#00ff00"), green },
        { "color with many terminators", "color",
            utf16(registry::type::sz, std::u16string_view(u"#00ff00\0\0\0", 10)), green },
        { "color with an odd last byte", "color",
            [] {
                // A REG_SZ with one byte after its last whole UTF-16 unit; the stray byte is
                // ignored and the colour still reads.
                auto v = registry::string_value("#00ff00");
                v.data.push_back(0x41);
                return v;
            }(),
            green },
        { "color as REG_EXPAND_SZ", "color",
            utf16(registry::type::expand_sz, std::u16string_view(u"#00ff00\0", 8)), green },
        { "color as REG_MULTI_SZ of one string", "color",
            utf16(registry::type::multi_sz, std::u16string_view(u"#00ff00\0\0", 9)), green },
        { "color as REG_MULTI_SZ of two strings", "color",
            utf16(registry::type::multi_sz, std::u16string_view(u"#00ff00\0#ff0000\0\0", 17)), std::nullopt },
        { "color with an inner zero in a REG_SZ", "color",
            utf16(registry::type::sz, std::u16string_view(u"#00ff00\0x\0", 10)), std::nullopt },
        { "color as a DWORD", "color", registry::dword_value(0x00ff00), std::nullopt },
        { "color that does not parse", "color", registry::string_value("#0f0"), std::nullopt },
        { "color with a lone surrogate", "color", utf16(registry::type::sz, u"#00ff00\xd800"), std::nullopt },
        { "type number 12 with string data", "color", utf16(12, std::u16string_view(u"#00ff00\0", 8)),
            std::nullopt },
        { "type number 4294967295", "seconds", typed(0xffffffff, bytes({ 1, 0, 0, 0 })), std::nullopt },
    };
    // Each row gets a fresh store, so a value from an earlier row cannot leak into the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        registry::FakeStore store;
        store.put(key, c.name, c.stored);
        auto const loaded = load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
        EXPECT_EQ(loaded.get(c.name), c.read);
        // The size check shows that a refused value is left out entirely, not replaced by some
        // fallback.
        EXPECT_EQ(loaded.size(), c.read ? 1u : 0u);
    }
}

TEST(SettingsStore, ReadsTimeFormatsAndSignedNumbers)
{
    registry::FakeStore store;
    // " 12 " reads as Hours12 once trimmed, and "##ABCDEF" reads as ab cd ef, so uppercase hex and
    // a doubled leading hash are both accepted.
    store.put(key, "format", registry::string_value(" 12 "));
    // -10 is stored as its two's-complement DWORD and reads back signed, at the table's lower
    // bound.
    store.put(key, "offset", registry::dword_value(static_cast<std::uint32_t>(-10)));
    store.put(key, "color", registry::string_value("##ABCDEF"));
    EXPECT_EQ(load_settings(store, "Orvex", table_with_time_format),
        map_of({ { "format", OptionValue::time_format(TimeFormat::Hours12) },
            { "offset", OptionValue::number(-10) },
            { "color", OptionValue::color(Rgb { 0xab, 0xcd, 0xef }) } }));

    // Time-format text is matched by case: "Auto" is refused while "auto" below is accepted, and
    // an unknown word or empty text is refused too.
    for (std::string_view refused : { "Auto", "twelve", "" }) {
        store.put(key, "format", registry::string_value(refused));
        EXPECT_FALSE(load_settings(store, "Orvex", table_with_time_format).contains("format")) << refused;
    }
    store.put(key, "format", registry::string_value("auto"));
    EXPECT_EQ(load_settings(store, "Orvex", table_with_time_format).get("format"),
        OptionValue::time_format(TimeFormat::Auto));
}

TEST(SettingsStore, ReadsOnlyTheTablesNamesInTableOrder)
{
    registry::FakeStore store;
    // A value stored as "SIZE" is found by the query for "size", so names match without regard to
    // case; "speed" is not in the table and is never queried.
    store.put(key, "speed", registry::dword_value(3));
    store.put(key, "SIZE", registry::dword_value(70));
    auto const loaded = load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
    EXPECT_EQ(loaded, map_of({ { "size", OptionValue::number(70) } }));
    std::vector<std::string> queried;
    for (auto const& call : store.contents().calls)
        if (call.operation == registry::Operation::Query)
            queried.push_back(call.name);
    // One query per table option in table order, whether or not a value exists; no query is made
    // for names outside the table.
    EXPECT_EQ(queried, (std::vector<std::string> { "backgroundcolor", "seconds", "glass", "color", "size" }));
}

TEST(SettingsStore, SavesEachVariantInItsStoredForm)
{
    registry::FakeStore store;
    auto const map = map_of({ { "backgroundcolor", OptionValue::color(Rgb { 0x12, 0xab, 0xff }) },
        { "seconds", OptionValue::boolean(false) }, { "glass", OptionValue::boolean(true) },
        { "color", OptionValue::color(Rgb { 0, 0xcc, 0 }) }, { "size", OptionValue::number(60) },
        { "speed", OptionValue::number(3) } });
    ASSERT_TRUE(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, map));
    // Colours are written as lowercase "#rrggbb" REG_SZ; the 16 bytes are the seven characters
    // plus a terminator in UTF-16, so (7 + 1) × 2.
    EXPECT_EQ(store.peek(key, "backgroundcolor"), registry::string_value("#12abff"));
    EXPECT_EQ(store.peek(key, "backgroundcolor")->data.size(), 16u);
    // Booleans are written as four-byte little-endian DWORDs holding 0 or 1, and size 60 as 60, 0,
    // 0, 0.
    EXPECT_EQ(store.peek(key, "seconds"), typed(registry::type::dword, bytes({ 0, 0, 0, 0 })));
    EXPECT_EQ(store.peek(key, "glass"), typed(registry::type::dword, bytes({ 1, 0, 0, 0 })));
    EXPECT_EQ(store.peek(key, "size"), typed(registry::type::dword, bytes({ 60, 0, 0, 0 })));
    EXPECT_EQ(store.peek(key, "speed"), std::nullopt) << "names the table does not offer are never written";
    EXPECT_EQ(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS),
        map_of({ { "backgroundcolor", OptionValue::color(Rgb { 0x12, 0xab, 0xff }) },
            { "seconds", OptionValue::boolean(false) }, { "glass", OptionValue::boolean(true) },
            { "color", OptionValue::color(Rgb { 0, 0xcc, 0 }) }, { "size", OptionValue::number(60) } }));

    // By the value's own variant, and the other kinds' forms.
    auto const other = map_of({ { "format", OptionValue::time_format(TimeFormat::Hours24) },
        { "offset", OptionValue::number(-2) }, { "color", OptionValue::boolean(true) } });
    ASSERT_TRUE(save_settings(store, "Orvex", table_with_time_format, other));
    EXPECT_EQ(store.peek(key, "format"), registry::string_value("24"));
    // -2 is written as its two's-complement DWORD, fe ff ff ff, little-endian; a boolean given for
    // the colour option is written as DWORD 1.
    EXPECT_EQ(store.peek(key, "offset"), typed(registry::type::dword, bytes({ 0xfe, 0xff, 0xff, 0xff })));
    EXPECT_EQ(store.peek(key, "color"), registry::dword_value(1));
    ASSERT_TRUE(save_settings(store, "Orvex", table_with_time_format,
        map_of({ { "format", OptionValue::time_format(TimeFormat::Auto) } })));
    EXPECT_EQ(store.peek(key, "format"), registry::string_value("auto"));
}

TEST(SettingsStore, AbsentValuesAreRemovedAndAbsentOnesAreNoError)
{
    registry::FakeStore store;
    // Color is stored but missing from the map, so save removes it; backgroundcolor is absent from
    // both, so its removal reports "not there", which save treats as success.
    store.put(key, "color", registry::string_value("#ff0000"));
    auto const map = map_of({ { "seconds", OptionValue::boolean(true) },
        { "glass", OptionValue::boolean(true) }, { "size", OptionValue::number(90) } });
    ASSERT_TRUE(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, map)) << "backgroundcolor does not exist";
    EXPECT_EQ(store.peek(key, "color"), std::nullopt);
    EXPECT_EQ(store.peek(key, "backgroundcolor"), std::nullopt);

    // Save's exact sequence: one Create of the key, then one call per table name in table order,
    // Set for names in the map and Remove for the rest, with no queries.
    std::vector<registry::Call> expected {
        { registry::Operation::Create, std::string(key), "" },
        { registry::Operation::Remove, std::string(key), "backgroundcolor" },
        { registry::Operation::Set, std::string(key), "seconds" },
        { registry::Operation::Set, std::string(key), "glass" },
        { registry::Operation::Remove, std::string(key), "color" },
        { registry::Operation::Set, std::string(key), "size" },
    };
    EXPECT_EQ(store.contents().calls, expected);

    // Each code that says a value is not there counts as success; any other is returned.
    for (std::uint32_t code : { 2u, 3u, 15u, 53u, 67u, 5u }) {
        registry::FakeStore failing;
        // Only removals fail. With code 5, the save returns that error at the first removal
        // (backgroundcolor), before size is ever set. With each other code, it carries on and
        // writes size.
        failing.contents().fail = [code](registry::Call const& call) -> std::optional<registry::Error> {
            if (call.operation == registry::Operation::Remove)
                return registry::Error { code, "removal refused" };
            return std::nullopt;
        };
        auto const saved = save_settings(failing, "Orvex", BUILTIN_FACE_OPTIONS, map);
        EXPECT_EQ(saved.has_value(), code != 5) << code;
        EXPECT_EQ(failing.peek(key, "size").has_value(), code != 5) << code;
    }
}

TEST(SettingsStore, FirstFailureStopsTheSave)
{
    auto const map = map_of({ { "backgroundcolor", OptionValue::color(Rgb {}) },
        { "seconds", OptionValue::boolean(false) }, { "glass", OptionValue::boolean(false) },
        { "color", OptionValue::color(Rgb { 1, 2, 3 }) }, { "size", OptionValue::number(55) } });
    registry::FakeStore store;
    // Size starts at 90 so that a value the save never reached stays visible.
    store.put(key, "size", registry::dword_value(90));
    registry::Error const denied { registry::code::access_denied, "Access is denied" };
    // Only the Set of glass fails. Backgroundcolor and seconds come earlier in table order and are
    // already written, while color and size are never reached.
    store.contents().fail = [&](registry::Call const& call) -> std::optional<registry::Error> {
        if (call.operation == registry::Operation::Set && call.name == "glass")
            return denied;
        return std::nullopt;
    };
    EXPECT_EQ(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, map), std::unexpected(denied));
    // Rgb {} is written as "#000000".
    EXPECT_EQ(store.peek(key, "backgroundcolor"), registry::string_value("#000000"));
    EXPECT_EQ(store.peek(key, "seconds"), registry::dword_value(0));
    EXPECT_EQ(store.peek(key, "glass"), std::nullopt);
    EXPECT_EQ(store.peek(key, "color"), std::nullopt);
    EXPECT_EQ(store.peek(key, "size"), registry::dword_value(90))
        << "values after the failure are not touched";
    // The failing Set is the last call recorded, so nothing was attempted after it.
    EXPECT_EQ(store.contents().calls.back(),
        (registry::Call { registry::Operation::Set, std::string(key), "glass" }));

    registry::FakeStore unmade;
    unmade.contents().fail = [&](registry::Call const& call) -> std::optional<registry::Error> {
        if (call.operation == registry::Operation::Create)
            return denied;
        return std::nullopt;
    };
    EXPECT_EQ(save_settings(unmade, "Orvex", BUILTIN_FACE_OPTIONS, map), std::unexpected(denied));
    // The Create is the only call made, so no value is set or removed under a key that could not
    // be made.
    EXPECT_EQ(unmade.contents().calls.size(), 1u) << "nothing is written when the key cannot be made";
}

// ---- Through the file store ------------------------------------------------------------

TEST(SettingsStore, FileHoldsTheExportForm)
{
    TemporaryFolder folder("orvex-settings");
    registry::FileStore store(folder.path());
    auto const map =
        map_of({ { "backgroundcolor", OptionValue::color(Rgb {}) }, { "seconds", OptionValue::boolean(true) },
            { "glass", OptionValue::boolean(false) }, { "size", OptionValue::number(90) } });
    auto const saved = save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, map);
    ASSERT_TRUE(saved) << saved.error().message;
    // The file store writes the key to Vantrelle/Orvex.reg inside its folder. The file holds the
    // export header, a blank line, the section for HKEY_CURRENT_USER plus the key path, one line
    // per value in table order and a closing blank line. DWORDs are eight lowercase hex digits, so
    // 90 is 0000005a, and the absent color gets no line.
    EXPECT_EQ(read_text(folder.path() / "Vantrelle" / "Orvex.reg"),
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"
        "\"backgroundcolor\"=\"#000000\"\n"
        "\"seconds\"=dword:00000001\n"
        "\"glass\"=dword:00000000\n"
        "\"size\"=dword:0000005a\n\n");
    EXPECT_EQ(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS), map);
}

// Creates the parent folders, then writes the text as raw bytes, replacing any old file; binary
// mode keeps CRLF and UTF-16 bytes exactly as given.
void write_file(fs::path const& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file a person edited, in CRLF lines: comments, another program's section, lines the
// reader skips and a value of someone else under our key; `size_and_colour` stands where a
// save writes those values.
std::string edited_file(std::string_view size_and_colour)
{
    // The "size"=dword:zz line does not parse and is skipped, so the size line that follows
    // supplies the value. The other section's size and the unknown "theirs" are never taken as
    // this program's settings.
    return std::string("Windows Registry Editor Version 5.00\r\n"
                       "\r\n"
                       "; Orvex, set by hand\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\r\n"
                       "\"backgroundcolor\"=\"#000000\"\r\n"
                       "\"seconds\"=dword:00000001\r\n"
                       "; no glass for me\r\n"
                       "\"glass\"=dword:00000000\r\n"
                       "\"size\"=dword:zz\r\n")
        + std::string(size_and_colour)
        + "\"theirs\"=hex:01,02\r\n"
          "\r\n"
          "[HKEY_CURRENT_USER\\Software\\Someone\\Else]\r\n"
          "\"size\"=dword:00000001\r\n";
}

// 0x50 is 80, which is the size load reports for this file.
std::string const hand_edited = edited_file("\"size\"=dword:00000050\r\n"
                                            "\"color\"=\"#00ff00\"\r\n");
// The same file after a save of size 60 with the colour at its default (so removed).
std::string const hand_edited_saved = edited_file("\"size\"=dword:0000003c\r\n");

TEST(SettingsStore, SaveKeepsWhatAPersonWroteInTheFile)
{
    // The same edits are written once in UTF-8 and once in UTF-16LE with a byte-order mark, and
    // each save must keep the encoding it found.
    for (bool const utf16 : { false, true }) {
        SCOPED_TRACE(utf16 ? "UTF-16LE with its byte-order mark" : "UTF-8");
        auto const form = [&](std::string_view text) { return utf16 ? utf16_file(text) : std::string(text); };
        TemporaryFolder folder("orvex-settings");
        auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
        write_file(file, form(hand_edited));
        registry::FileStore store(folder.path());

        auto const loaded = load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
        EXPECT_EQ(loaded,
            map_of({ { "backgroundcolor", OptionValue::color(Rgb {}) },
                { "seconds", OptionValue::boolean(true) }, { "glass", OptionValue::boolean(false) },
                { "size", OptionValue::number(80) }, { "color", OptionValue::color(Rgb { 0, 0xff, 0 }) } }));
        // Saving the map just loaded must change nothing: CRLF endings, comments, the skipped
        // line, "theirs" and the other section all survive byte for byte.
        auto const saved = save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, loaded);
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(read_text(file), form(hand_edited)) << "a save without a change leaves every byte";

        // The changed map has no color, so save drops the color line and rewrites only the size
        // line that was read; "size"=dword:zz, the comments and "theirs" stay where they were.
        auto const changed = map_of(
            { { "backgroundcolor", OptionValue::color(Rgb {}) }, { "seconds", OptionValue::boolean(true) },
                { "glass", OptionValue::boolean(false) }, { "size", OptionValue::number(60) } });
        ASSERT_TRUE(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, changed));
        EXPECT_EQ(read_text(file), form(hand_edited_saved));
        EXPECT_EQ(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS), changed);
    }
}

// The caller logs "Cannot save settings: {}" with the message, which names the file.
TEST(SettingsStore, ReadOnlyFileIsRefused)
{
    TemporaryFolder folder("orvex-settings");
    auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
    write_file(file, hand_edited);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    registry::FileStore store(folder.path());
    // The save is of the values just loaded from this same file. It is refused with the system's
    // reason, and the file keeps every byte.
    auto const saved = save_settings(
        store, "Orvex", BUILTIN_FACE_OPTIONS, load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, fmt::format("Cannot write {}: Permission denied", file.string()));
    EXPECT_EQ(read_text(file), hand_edited);
}

// A UTF-16 file that ends in a stray byte reads as far as its whole characters go; a save
// that would change it is refused, naming the file, and leaves every byte of it.
TEST(SettingsStore, OddSizedUtf16FileIsReadButNotWritten)
{
    TemporaryFolder folder("orvex-settings");
    auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
    // One byte appended after the UTF-16 text makes the file's size odd.
    auto const odd = utf16_file(hand_edited) + "\x01";
    write_file(file, odd);
    registry::FileStore store(folder.path());
    auto const loaded = load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
    EXPECT_EQ(loaded,
        map_of({ { "backgroundcolor", OptionValue::color(Rgb {}) }, { "seconds", OptionValue::boolean(true) },
            { "glass", OptionValue::boolean(false) }, { "size", OptionValue::number(80) },
            { "color", OptionValue::color(Rgb { 0, 0xff, 0 }) } }));
    // A save of the unchanged values has nothing to write and succeeds despite the stray byte;
    // only the changed size below needs a write, and that is refused.
    EXPECT_TRUE(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, loaded)) << "nothing to write";

    auto changed = loaded;
    changed.insert("size", OptionValue::number(60));
    auto const saved = save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
        fmt::format("Cannot write {}: its UTF-16 text ends in a stray byte (an odd size)", file.string()));
    EXPECT_EQ(read_text(file), odd);
    // The refused save leaves the file readable with its old values.
    EXPECT_EQ(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS), loaded);
}

// 0x46 is 70, the size that refused saves below must leave readable.
std::string_view const near_the_limit = "Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"
                                        "\"size\"=dword:00000046\n\n";

// A save of the dialog's values into a file near the limit the store reads: one that would
// pass it is refused as a whole, naming the file, and the file stays as it was, still read;
// one that reaches the limit exactly is made and reads back.
TEST(SettingsStore, ASaveThatWouldPassTheReadLimitIsRefusedWhole)
{
    auto const chosen = map_of({ { "seconds", OptionValue::boolean(true) },
        { "glass", OptionValue::boolean(true) }, { "size", OptionValue::number(90) } });
    // Measures in a throwaway folder how many bytes this save adds to near_the_limit, so the cases
    // below do not hard-code the export format.
    std::size_t const growth = [&] {
        TemporaryFolder folder("orvex-settings");
        auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
        write_file(file, near_the_limit);
        registry::FileStore store(folder.path());
        EXPECT_TRUE(save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, chosen));
        return read_text(file).size() - near_the_limit.size();
    }();
    // The first case gives 36 bytes of room, and it is only a refusal if the growth is larger than
    // that.
    ASSERT_GT(growth, 36u);
    for (auto const& [room, saved] :
        { std::pair<std::size_t, bool> { 36, false }, { growth - 1, false }, { growth, true } }) {
        SCOPED_TRACE(room);
        TemporaryFolder folder("orvex-settings");
        auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
        // Pads the file to leave room bytes below largest_file, so a save passes the limit exactly
        // when growth exceeds room. Room growth - 1 is one byte over and is refused; room growth
        // lands exactly on largest_file and is accepted.
        write_file(file, padded_to(near_the_limit, registry::largest_file - room));
        auto const before = read_text(file);
        registry::FileStore store(folder.path());
        auto const result = save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, chosen);
        auto const stored = read_stored_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
        // In every case the file still reads afterwards, whether the save was made or refused.
        EXPECT_FALSE(stored.unreadable) << stored.unreadable->message;
        if (saved) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(fs::file_size(file), registry::largest_file);
            EXPECT_EQ(stored.values, chosen);
        } else {
            ASSERT_FALSE(result);
            // The size reported is what the file would have become: its padded size, largest_file
            // - room, plus growth.
            EXPECT_EQ(result.error().message,
                fmt::format("Cannot write {}: {} bytes, more than the {} bytes a key's file may hold",
                    file.string(), registry::largest_file - room + growth, registry::largest_file));
            EXPECT_TRUE(read_text(file) == before) << "the file is as it was";
            // The refused save left near_the_limit's own value, size 70, still readable.
            EXPECT_EQ(stored.values, map_of({ { "size", OptionValue::number(70) } }));
        }
    }
}

// A key's file that cannot be read as a whole is told, naming the file (and its size, when
// that is what is wrong), and logged in every mode's load, never taken for no settings in
// silence. A value that does not read is still left out without a word.
TEST(SettingsStore, AFileThatCannotBeReadIsTold)
{
    enum class Made { TooLarge, Fifo, BadValue };
    struct Case {
        Made made;
        std::string_view why; // after "Cannot read {file}: "; empty when the file reads
    };
    // A file 36 bytes past the limit the store reads.
    auto const too_large = registry::largest_file + 36;
    std::string const too_large_why = fmt::format(
        "{} bytes, more than the {} bytes a key's file may hold", too_large, registry::largest_file);
    // Three files are tried: one too large, a FIFO, and a readable file whose only value does not
    // parse. The last must give no error and no log, only missing values.
    for (auto const& [made, why] : { Case { Made::TooLarge, too_large_why },
             Case { Made::Fifo, "it is a FIFO, not a regular file" }, Case { Made::BadValue, "" } }) {
        SCOPED_TRACE(static_cast<int>(made));
        TemporaryFolder folder("orvex-settings");
        auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
        switch (made) {
        case Made::TooLarge:
            write_file(file, padded_to(near_the_limit, too_large));
            break;
        case Made::Fifo:
            fs::create_directories(file.parent_path());
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            break;
        case Made::BadValue:
            write_file(file, "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"size\"=dword:zz\n");
            break;
        }
        HangGuard const guard(opens_fifo(file));
        // Captures error-level log messages for this case only.
        platform::testing::LogCapture const log("error");
        registry::FileStore store(folder.path());

        auto const stored = read_stored_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
        // No case yields a value: the first two cannot be read, and the third holds only the
        // unparsable size.
        EXPECT_TRUE(stored.values.empty());
        auto const run = settings_for_run(store, "Orvex", BUILTIN_FACE_OPTIONS, {});
        // Even when the file cannot be read, the run falls back to the table defaults, and size's
        // default is 90.
        EXPECT_EQ(run.get("size"), OptionValue::number(90)) << "the defaults";
        if (why.empty()) {
            EXPECT_FALSE(stored.unreadable);
            EXPECT_TRUE(log.messages().empty()) << log.messages().front();
            continue;
        }
        auto const expected = fmt::format("Cannot read {}: {}", file.string(), why);
        ASSERT_TRUE(stored.unreadable);
        EXPECT_EQ(stored.unreadable->message, expected);
        EXPECT_EQ(log.count("Cannot load settings: " + expected), 2u)
            << "by the dialog's load and the clock's";
    }
}

// Saving into a folder the user may not write to fails with the system's reason. As root,
// permissions do not bind, so the save runs in a child that gives up root first.
TEST(SettingsStore, FolderWithoutWritePermission)
{
    TemporaryFolder folder("orvex-settings");
    fs::create_directories(folder.path() / "Vantrelle");
    // The uid and gid the child switches to when the test runs as root.
    uid_t const nobody = 65534;
    if (::geteuid() == 0) {
        // As root, the outer folder goes to nobody so the child can reach Vantrelle inside it,
        // while Vantrelle itself stays owned by root.
        ASSERT_EQ(::chown(folder.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown((folder.path() / "Vantrelle").c_str(), 0, 0), 0);
    }
    // Read and search only, for everyone: Vantrelle can be listed and entered, but no file can be
    // created in it.
    fs::permissions(folder.path() / "Vantrelle",
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);

    // The pipe carries the child's save message back to the parent, where the assertions run.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Setgid comes before setuid because, once the uid is no longer root, the process may no
        // longer change its group; exit code 2 marks a failure to give up root.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
        registry::FileStore store(folder.path());
        auto const saved = save_settings(
            store, "Orvex", BUILTIN_FACE_OPTIONS, map_of({ { "size", OptionValue::number(60) } }));
        // The message goes through the pipe. Exit 0 means the save failed as expected and 1 means
        // it saved; _exit leaves the child without running the parent's test teardown.
        std::string const message = saved ? std::string("saved") : saved.error().message;
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(saved ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Reads until end of file, which comes only when the child's write end closes; the parent's
    // own write end is closed first, or the read would never end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message,
        fmt::format("Cannot create a file in {}: Permission denied", (folder.path() / "Vantrelle").string()));
    // The refused save leaves no file behind.
    EXPECT_FALSE(fs::exists(folder.path() / "Vantrelle" / "Orvex.reg"));
}

}
}

namespace vantrelle_windows {
namespace {

// A locale that always answers twelve-hour and counts how often it is asked, so tests can show
// that the pipeline asks only when needed.
class TwelveHourLocale final : public vantrelle_core::settings::SystemLocale {
public:
    std::optional<TimeFormat> clock_hours() override
    {
        ++asked;
        return TimeFormat::Hours12;
    }
    int asked = 0;
};

TEST(SettingsPipeline, StoredThenCommandLineThenDefaults)
{
    registry::FakeStore store;
    store.put(key, "size", registry::dword_value(70));
    store.put(key, "glass", registry::dword_value(0));
    store.put(key, "color", registry::string_value("#ff0000"));
    // Size comes from the command line (60 beats the stored 70), but glass stays at its stored
    // false because "TRUE" is not taken. Color comes from the store, backgroundcolor and seconds
    // come from the defaults, and "speed" is not in the table.
    std::vector<std::string> const arguments { "/s", "--size", "60", "--glass", "TRUE", "--speed", "3" };
    TwelveHourLocale locale;
    auto const settings = settings_for_run(store, "Orvex", BUILTIN_FACE_OPTIONS, arguments, locale);
    EXPECT_EQ(settings,
        map_of({ { "backgroundcolor", OptionValue::color(Rgb {}) }, { "seconds", OptionValue::boolean(true) },
            { "glass", OptionValue::boolean(false) }, { "color", OptionValue::color(Rgb { 0xff, 0, 0 }) },
            { "size", OptionValue::number(60) } }));
    // This table has no time-format option, so the locale is never asked.
    EXPECT_EQ(locale.asked, 0);

    store.put(key, "format", registry::string_value("auto"));
    // The stored "auto" is resolved through the locale to Hours12, and "-3" is taken as offset's
    // value, not as an option name.
    auto const resolved = settings_for_run(
        store, "Orvex", table_with_time_format, std::vector<std::string> { "--offset", "-3" }, locale);
    EXPECT_EQ(resolved.get("format"), OptionValue::time_format(TimeFormat::Hours12));
    EXPECT_EQ(resolved.get("offset"), OptionValue::number(-3));
    EXPECT_EQ(resolved.get("color"), OptionValue::color(Rgb { 0xff, 0, 0 }));
    EXPECT_EQ(locale.asked, 1);
}

}
}
