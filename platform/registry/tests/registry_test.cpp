/*
 * Tests the registry-style settings layer: UTF-8 and UTF-16LE conversion, the reader, writer and
 * in-place editors of the registry editor's export text, the FileStore that keeps each key in its
 * own export file, and the in-memory FakeStore. FileStore tests go through create or open, then
 * set, remove, change, query or snapshot on the key, and check the file's bytes, what reads back
 * and which entries remain in the folder. A FileStore may take a hook that is called with each
 * ReplaceStep of a save; a non-zero errno from it makes that step fail, and a hook that exits the
 * process leaves the folder as a crash would. Child processes made with fork stand in for killed
 * saves and for programs writing at the same time, and HangGuard ends a wait that should never
 * happen.
 */
#include "platform/registry/export_format.hpp"
#include "platform/registry/fake.hpp"
#include "platform/registry/file_store.hpp"
#include "platform/registry/tests/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::registry {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::HangGuard;
using testing::opens_fifo;
using testing::padded_to;
using testing::read_text;
using testing::TemporaryFolder;
using testing::utf16_file;

// Every test addresses this one key; the store maps it to a path under its folder that leaves out
// the leading "Software" component and adds ".reg".
constexpr std::string_view key_path = "Software\\Vantrelle\\Orvex";

// A save of size 60 in a child process that dies at `step` of its replace, as a crash or a
// kill leaves the folder.
::testing::AssertionResult save_killed_at(fs::path const& folder, ReplaceStep step)
{
    // The save runs in a forked child so that _exit at the chosen step leaves the folder exactly
    // as a killed process would, with no destructors or clean-up running.
    pid_t const child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "no child process";
    // From here on only the child runs; each path out of this block ends in _exit, so the child
    // never returns into the test framework.
    if (child == 0) {
        // The hook returns 0 for every other step so the save goes on, and ends the child with
        // status 0 only when the chosen step is reached.
        FileStore dying(folder, [step](ReplaceStep s) {
            if (s == step)
                ::_exit(0);
            return 0;
        });
        // Status 1 below means create failed or the set finished without ever reaching the chosen
        // step.
        auto key = dying.create(key_path);
        if (key)
            (void)(*key)->set("size", dword_value(60));
        ::_exit(1);
    }
    int status = 0;
    // A wait that fails, a death by signal or any status but 0 all count as the step not being
    // reached.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the child did not reach the step";
    return ::testing::AssertionSuccess();
}

void write_text(fs::path const& path, std::string_view text)
{
    // Binary and truncating, so UTF-16 bytes and lone carriage returns are written unchanged and
    // nothing of an older file remains.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The error's code, or 0 for success.
template <typename T>
std::uint32_t code_of(std::expected<T, Error> const& result)
{
    // Collapses a result to a single number, so one EXPECT_EQ can check success against 0 or a
    // failure against a code constant.
    return result ? 0 : result.error().code;
}

std::vector<fs::path> entries_of(fs::path const& folder)
{
    std::vector<fs::path> entries;
    for (auto const& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with sorted expected lists.
    std::ranges::sort(entries);
    return entries;
}

// ---- Text -----------------------------------------------------------------------------

TEST(RegistryText, Utf16RoundTripAndRepairs)
{
    // The same two byte sequences are checked in both directions, so the encoder and the decoder
    // have to agree with each other.
    EXPECT_EQ(to_utf16le("A\xc3\xa9\xf0\x9f\x98\x80"), bytes({ 0x41, 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde }));
    EXPECT_EQ(from_utf16le(bytes({ 0x41, 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde })), "A\xc3\xa9\xf0\x9f\x98\x80");
    // A lone surrogate is one replacement character; an odd last byte is ignored.
    EXPECT_EQ(from_utf16le(bytes({ 0x00, 0xd8, 0x41, 0x00, 0x42 })),
        "\xef\xbf\xbd"
        "A");
    // A low surrogate with no high one before it also becomes the replacement character.
    EXPECT_EQ(from_utf16le(bytes({ 0x00, 0xdc })), "\xef\xbf\xbd");
    // Bytes that are not UTF-8 become replacement characters too.
    EXPECT_EQ(to_utf16le("\xff"
                         "a"),
        bytes({ 0xfd, 0xff, 0x61, 0x00 }));
    // "#00ff00" has 7 characters, 14 bytes in UTF-16LE, and string_value adds a two-byte
    // terminator, which gives 16.
    EXPECT_EQ(string_value("#00ff00").data.size(), 16u);
}

// ---- Export format --------------------------------------------------------------------

struct LineCase {
    // The whole line placed in the key's section, as it would stand in a file.
    std::string_view line;
    // Left empty where the line must give no value at all.
    std::optional<Value> value; // of the value "v"
};

TEST(ExportFormat, ValueLines)
{
    // Dword digits are read in either case, up to eight of them and without "0x"; hex(n) takes a
    // type number of up to eight hex digits, and the bytes in it are kept even where they do not
    // fit the type, as eight bytes of a dword do; blanks may stand around "=", the whole line and
    // each byte. A trailing comma, an odd digit count, a nine-digit dword, a "qword:" form, an
    // unquoted name and any text after a closing quote each leave the line unread.
    LineCase const cases[] = {
        { R"("v"="#00ff00")", string_value("#00ff00") },
        { R"("v"="a \"quoted\" C:\\path")", string_value(R"(a "quoted" C:\path)") },
        { R"("v"=dword:0000005a)", dword_value(90) },
        { R"("v"=DWORD:5A)", dword_value(90) },
        { R"("v"=dword:fffffffb)", dword_value(0xfffffffb) },
        { R"("v"=hex(5):00,00,00,01)", Value { type::dword_big_endian, bytes({ 0, 0, 0, 1 }) } },
        { R"("v"=hex(b):01,00,00,00,00,00,00,00)", qword_value(1) },
        { R"("v"=hex:de,ad)", Value { type::binary, bytes({ 0xde, 0xad }) } },
        { R"("v"=hex(7):41,00,00,00,42,00,00,00,00,00)",
            Value { type::multi_sz, bytes({ 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0 }) } },
        { R"("v"=hex(2):25,00,00,00)", Value { type::expand_sz, bytes({ 0x25, 0, 0, 0 }) } },
        { R"("v"=hex(4):01,00,00,00,00,00,00,00)", Value { type::dword, bytes({ 1, 0, 0, 0, 0, 0, 0, 0 }) } },
        { R"("v"=hex(ffffffff):)", Value { 0xffffffff, {} } },
        { R"("v"=hex(1f): 1 , 2)", Value { 0x1f, bytes({ 1, 2 }) } },
        { R"(  "v" = dword:00000001  )", dword_value(1) },
        // Lines that do not parse give nothing.
        { R"("v"=dword:123456789)", std::nullopt },
        { R"("v"=dword:)", std::nullopt },
        { R"("v"=dword:0x5a)", std::nullopt },
        { R"("v"=hex:1,2,)", std::nullopt },
        { R"("v"=hex:123)", std::nullopt },
        { R"("v"=hex(100000000):00)", std::nullopt },
        { R"("v"=hex(z):00)", std::nullopt },
        { R"("v"="unterminated)", std::nullopt },
        { R"("v"="text" trailing)", std::nullopt },
        { R"("v"=qword:1)", std::nullopt },
        { R"("v" dword:1)", std::nullopt },
        { R"(v=dword:1)", std::nullopt },
        { R"("v"=)", std::nullopt },
    };
    for (auto const& [line, value] : cases) {
        SCOPED_TRACE(line);
        // Each line is wrapped in a minimal file with the header and the key's section, so that
        // only the line under test varies from case to case.
        auto const text = fmt::format(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\{}]\n{}\n", key_path, line);
        auto const values = parse_export(text, key_path);
        // An unreadable line is skipped rather than reported, so what it shows up as is an empty
        // list.
        if (!value) {
            EXPECT_TRUE(values.empty());
            continue;
        }
        // A line that does parse must give exactly one value, named "v".
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].name, "v");
        EXPECT_EQ(values[0].value, *value);
    }
}

TEST(ExportFormat, WrittenFormsReadBack)
{
    // Besides the forms that are checked by text below, the list holds values that have no regular
    // form: an unknown type, a dword with two bytes, strings without a terminator or with an inner
    // zero, a name with a backslash and quotes, and the empty default name. Each of these must
    // come back unchanged through parse_export.
    std::vector<NamedValue> const values {
        { "color", string_value("#00ff00") },
        { "size", dword_value(90) },
        { "big", Value { type::dword_big_endian, bytes({ 0, 0, 0, 1 }) } },
        { "q", qword_value(0x0102030405060708) },
        { "bin", Value { type::binary, bytes({ 0xde, 0xad }) } },
        { "multi", Value { type::multi_sz, bytes({ 0x41, 0, 0, 0, 0, 0 }) } },
        { "expand", Value { type::expand_sz, string_value("%HOME%").data } },
        { "odd", Value { 0x2a, bytes({ 7 }) } },
        { "empty", Value { type::none, {} } },
        { "short dword", Value { type::dword, bytes({ 1, 2 }) } },
        { "line\\break \"quoted\"", string_value("two\nlines") },
        { "no terminator", Value { type::sz, to_utf16le("x") } },
        { "inner zero", Value { type::sz, bytes({ 0x41, 0, 0, 0, 0x42, 0, 0, 0 }) } },
        { "", string_value("default") },
    };
    // The expected header spells out key_path with HKEY_CURRENT_USER in front, exactly as the
    // section is written.
    auto const text = format_export(key_path, values);
    EXPECT_TRUE(text.starts_with(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"))
        << text;
    EXPECT_NE(text.find("\n\"color\"=\"#00ff00\"\n"), std::string::npos) << text;
    // 90 is 0x5a, written as eight lower-case hex digits.
    EXPECT_NE(text.find("\n\"size\"=dword:0000005a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"big\"=hex(5):00,00,00,01\n"), std::string::npos) << text;
    // A qword is written as hex(b) with its bytes in little-endian order, so 0x0102030405060708
    // becomes 08,07,06,05,04,03,02,01.
    EXPECT_NE(text.find("\n\"q\"=hex(b):08,07,06,05,04,03,02,01\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"bin\"=hex:de,ad\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"multi\"=hex(7):41,00,00,00,00,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"expand\"=hex(2):"), std::string::npos) << text;
    // The empty name is written as "@".
    EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos) << text;
    // The parsed list must equal the input in both order and content, which covers every form that
    // is not checked by text above.
    EXPECT_EQ(parse_export(text, key_path), values) << text;
}

TEST(ExportFormat, FileLevelRules)
{
    // One file exercises several rules at once: a UTF-8 byte-order mark, CRLF line ends, another
    // section whose "size" is ignored, the key's header in lower case, a comment, a name given
    // twice in different cases, a byte list continued with a backslash, a garbage line, and a
    // removal "=-" whose name differs only in case.
    std::string const text = "\xef\xbb\xbf"
                             "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                             "\"size\"=dword:00000001\r\n"
                             "[hkey_current_user\\software\\vantrelle\\orvex]\r\n"
                             "; a comment\r\n"
                             "\"Size\"=dword:00000050\r\n"
                             "\"bin\"=hex:01,\\\r\n"
                             "  02,03\r\n"
                             "garbage line\r\n"
                             "\"gone\"=dword:00000001\r\n"
                             "\"size\"=dword:00000060\r\n"
                             "\"GONE\"=-\r\n"
                             "\"color\"=\"#abcdef\"\r\n";
    // A name given twice keeps the spelling and place of its first line and takes the value of its
    // last line: "Size" with 0x60. "gone" is missing because its removal line comes later.
    std::vector<NamedValue> const expected {
        { "Size", dword_value(0x60) },
        { "bin", Value { type::binary, bytes({ 1, 2, 3 }) } },
        { "color", string_value("#abcdef") },
    };
    EXPECT_EQ(parse_export(text, key_path), expected);

    // The same file written as UTF-16LE with its byte-order mark.
    std::string utf16 = "\xff\xfe";
    // substr(3) drops the UTF-8 byte-order mark, and FF FE, put in front, is the UTF-16LE mark;
    // the bytes are appended one char at a time.
    for (auto b : to_utf16le(text.substr(3)))
        utf16 += static_cast<char>(b);
    EXPECT_EQ(parse_export(utf16, key_path), expected);

    // Value lines before any section header belong to no key.
    EXPECT_TRUE(parse_export("\"size\"=dword:00000001\n", key_path).empty())
        << "values outside the key's section";
    // The explicit length keeps the leading NUL byte from ending the view; binary junk has to give
    // an empty list rather than a failure.
    EXPECT_TRUE(parse_export(std::string_view("\x00\x01\xff garbage", 12), key_path).empty());
}

// One edit case: the text before the edit, the name and value to set or remove, and the exact text
// expected afterwards.
struct EditCase {
    std::string_view what;
    std::string_view before;
    std::string_view name;
    std::optional<Value> value; // none: the value removed
    // Empty where the editor reports that no change is needed.
    std::optional<std::string_view> after; // none: the file stays as it is
    // False for a case that starts with a UTF-8 byte-order mark, which runs in UTF-8 only.
    bool also_utf16 = true;
};

// The key's section header as a literal, so it can be joined into the case strings; it is
// undefined once these tests end.
#define KEY "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]"

TEST(ExportFormat, EditsChangeOnlyTheLinesOfTheirValue)
{
    // What these cases pin down: a value's line is rewritten in place and loses its extra blanks,
    // while unreadable lines, comments and other sections stay byte for byte; a new value goes
    // after the section's last value line; of a name given twice, the last line is set and keeps
    // its spelling; a removal drops every line of the name; a value already held, or a value
    // already removed, yields no change; wrapped lines collapse into one; and a missing section or
    // an empty file gets one added.
    EditCase const cases[] = {
        { "the value's line rewritten; comments, other sections and unreadable lines kept",
            "Windows Registry Editor Version 5.00\r\n\r\n; my "
            "settings\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\"size\"=dword:00000001\r\n\r\n" KEY
            "\r\n; bigger\r\n  \"size\" = dword:00000050 \r\n\"size\"=dword:zz\r\n"
            "garbage\r\n\"color\"=\"#00ff00\"\r\n",
            "size", dword_value(90),
            "Windows Registry Editor Version 5.00\r\n\r\n; my "
            "settings\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\"size\"=dword:00000001\r\n\r\n" KEY
            "\r\n; bigger\r\n\"size\"=dword:0000005a\r\n\"size\"=dword:zz\r\n"
            "garbage\r\n\"color\"=\"#00ff00\"\r\n" },
        { "a new value after the key's last value line, with the file's line ends",
            KEY "\r\n\"size\"=dword:00000050\r\n; the end of "
                "mine\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=dword:1\r\n",
            "glass", dword_value(1),
            KEY "\r\n\"size\"=dword:00000050\r\n\"glass\"=dword:00000001\r\n; the end of mine\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=dword:1\r\n" },
        { "a name given twice: the last line holds the value and keeps its spelling",
            KEY "\n\"Size\"=dword:1\n\"SIZE\"=dword:2\n", "size", dword_value(3),
            KEY "\n\"Size\"=dword:1\n\"SIZE\"=dword:00000003\n" },
        { "a removal takes every line of the name",
            KEY "\n\"size\"=dword:1\n; keep me\n\"SIZE\"=dword:2\n\"color\"=\"#000000\"\n", "size",
            std::nullopt, KEY "\n; keep me\n\"color\"=\"#000000\"\n" },
        { "the value already stored so: no change", KEY "\n\"size\"=DWORD:5A\n", "size", dword_value(90),
            std::nullopt },
        { "a removed value is not there to remove", KEY "\n\"size\"=dword:1\n\"size\"=-\n", "size",
            std::nullopt, std::nullopt },
        { "the removal line of a value is where it is set again", KEY "\n\"size\"=dword:1\n\"size\"=-\n",
            "size", dword_value(2), KEY "\n\"size\"=dword:1\n\"size\"=dword:00000002\n" },
        { "a value wrapped over lines is rewritten as one",
            KEY "\n\"bin\"=hex:01,\\\n  02\n\"after\"=dword:1\n", "bin", Value { type::binary, bytes({ 3 }) },
            KEY "\n\"bin\"=hex:03\n\"after\"=dword:1\n" },
        { "no line end at the end of the file", KEY "\n\"size\"=dword:1", "glass", dword_value(0),
            KEY "\n\"size\"=dword:1\n\"glass\"=dword:00000000" },
        { "a section of the key without values", KEY "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n",
            "size", dword_value(90),
            KEY "\r\n\"size\"=dword:0000005a\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n" },
        { "no section of the key: one added at the end",
            "; only others\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=dword:1", "size", dword_value(90),
            "; only others\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=dword:1\r\n\r\n" KEY
            "\r\n\"size\"=dword:0000005a\r\n" },
        { "an empty file", "", "size", dword_value(90),
            "Windows Registry Editor Version 5.00\n\n" KEY "\n\"size\"=dword:0000005a\n\n" },
        { "a UTF-8 byte-order mark kept", "\xef\xbb\xbf" KEY "\n", "size", dword_value(90),
            "\xef\xbb\xbf" KEY "\n\"size\"=dword:0000005a\n", false },
    };
    for (auto const& c : cases) {
        // Each case runs again with the file turned into UTF-16LE by utf16_file, and the edited
        // text must come back in that same encoding.
        for (bool const utf16 : { false, true }) {
            if (utf16 && !c.also_utf16)
                continue;
            SCOPED_TRACE(fmt::format("{}{}", c.what, utf16 ? " (UTF-16LE)" : ""));
            // Applied both to the text before and to the text expected after, so the two are
            // compared in the same encoding.
            auto const form = [&](std::string_view text) {
                return utf16 ? utf16_file(text) : std::string(text);
            };
            auto const before = form(c.before);
            // Each editor returns an error, or an empty optional when nothing needs to change, or
            // else the new text of the whole file.
            auto const edited = c.value ? export_with_value(before, key_path, c.name, *c.value)
                                        : export_without_value(before, key_path, c.name);
            ASSERT_TRUE(edited) << edited.error();
            auto const& after = *edited;
            // An edit that is not needed has to be reported as such rather than handed back as an
            // unchanged copy of the text.
            ASSERT_EQ(after.has_value(), c.after.has_value());
            if (!after)
                continue;
            EXPECT_EQ(*after, form(*c.after));
            // The edited text is read back: a set value must be found under its name, and a
            // removed one must be absent, since c.value is then empty.
            auto const values = read_export(*after, key_path);
            auto const* read = values.find(c.name);
            EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.value) << "the edit reads back";
        }
    }
}

// A ";" comment after the key's header, or blanks alone, leave the line its header, for the
// whole reader and the index alike; any other text after the "]" leaves it no header of the
// key. The section after it, its header commented too, holds its own values either way.
TEST(ExportFormat, TextAfterTheHeadersBracket)
{
    // A header followed by a comment or by blanks still opens the key's section; any other text
    // after the bracket leaves it a header of no key.
    struct Case {
        std::string_view header;
        bool ours;
    };
    // The last three refused headers show that a subkey or a parent key, even followed by a
    // comment, is not the key itself.
    Case const cases[] = {
        { KEY " ; mine", true },
        { KEY "\t; mine", true },
        { KEY ";mine", true },
        { KEY " \t ;", true },
        { KEY "   ", true },
        { KEY "\t", true },
        { "[hkey_current_user\\software\\vantrelle\\orvex] ; mine", true },
        { "  " KEY " ; see [HKEY_CURRENT_USER\\Software\\Other]", true },
        { KEY " mine", false },
        { KEY "x ; mine", false },
        { KEY "]", false },
        { KEY " ] ; mine", false },
        { KEY " # mine", false },
        { "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex ; mine]", false },
        { "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex\\Sub] ; mine", false },
        { "[HKEY_CURRENT_USER\\Software\\Vantrelle] ; mine", false },
    };
    for (auto const& [header, ours] : cases) {
        SCOPED_TRACE(header);
        auto const text = fmt::format("Windows Registry Editor Version 5.00\r\n\r\n{}\r\n"
                                      "\"size\"=dword:0000005a\r\n\"color\"=\"#00ff00\"\r\n\r\n"
                                      "[HKEY_CURRENT_USER\\Software\\Other]\t; theirs\r\n"
                                      "\"glass\"=dword:00000001\r\n",
            header);
        // A header that is not ours leaves both values outside every section of the key, so
        // neither is found.
        auto const expected = ours
            ? std::vector<NamedValue> { { "size", dword_value(90) }, { "color", string_value("#00ff00") } }
            : std::vector<NamedValue> {};
        for (bool const utf16 : { false, true }) {
            SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
            auto const file = utf16 ? utf16_file(text) : text;
            EXPECT_EQ(parse_export(file, key_path), expected);
            // ExportIndex is read separately from parse_export, and here it has to agree with it
            // on the same headers.
            ExportIndex const index(file, key_path);
            EXPECT_EQ(index.find("size"), ours ? std::optional(dword_value(90)) : std::nullopt);
            // The section after the header under test, whose header has a tab and a comment, reads
            // the same in every case, so a header that is refused does not swallow the lines that
            // follow it.
            EXPECT_EQ(parse_export(file, "Software\\Other"),
                (std::vector<NamedValue> { { "glass", dword_value(1) } }));
        }
    }
}

#undef KEY

// The index that a snapshot reads by finds what the whole reader gives, in either encoding.
TEST(ExportFormat, IndexFindsWhatTheReaderGives)
{
    // The text mixes LF and CRLF line ends and holds a continued byte list, an unreadable "size"
    // line, a removal given in another case, a value removed and then set again, a name with
    // escaped quotes, the default "@" and another key's section at the top.
    std::string const text =
        "[HKEY_CURRENT_USER\\Software\\Other]\n\"other\"=dword:00000001\n"
        "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\r\n"
        "\"Size\"=dword:00000050\n\"bin\"=hex:01,\\\n  02,03\n\"size\"=dword:zz\n"
        "\"gone\"=dword:00000001\n\"size\"=dword:00000060\n\"GONE\"=-\n\"back\"=-\n\"back\"=dword:2\n"
        "\"a \\\"quoted\\\" name\"=\"x\"\n@=\"default\"\n\"color\"=\"#abcdef\"\n";
    for (auto const& file : { text, utf16_file(text) }) {
        ExportIndex const index(file, key_path);
        auto const values = parse_export(file, key_path);
        // Six values remain: Size, bin, back, the quoted name, the default and color; "gone" was
        // removed, and "other" belongs to another key.
        ASSERT_EQ(values.size(), 6u);
        for (auto const& [name, value] : values) {
            EXPECT_EQ(index.find(name), value) << name;
            // folded_name gives the name's case-folded form, and the index has to find each value
            // by that form as well.
            EXPECT_EQ(index.find(folded_name(name)), value) << name;
        }
        // The last readable "size" line wins; the unreadable "dword:zz" line between the two does
        // not remove the value.
        EXPECT_EQ(index.find("size"), dword_value(0x60));
        // The index finds nothing for a removed name, for a name in another section, or for a name
        // that never appears.
        for (std::string_view absent : { "gone", "other", "missing" })
            EXPECT_EQ(index.find(absent), std::nullopt) << absent;
    }
}

// ---- File store -----------------------------------------------------------------------

TEST(FileStore, ConfigurationFolder)
{
    // An absolute first argument is used as it is; an empty, relative or null one falls back to
    // ".config" under the second argument, and when that is empty or null there is no folder at
    // all.
    EXPECT_EQ(config_folder_from("/x/config", "/home/u"), fs::path("/x/config"));
    EXPECT_EQ(config_folder_from("", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(config_folder_from("relative", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(config_folder_from(nullptr, "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(config_folder_from(nullptr, ""), std::nullopt);
    EXPECT_EQ(config_folder_from(nullptr, nullptr), std::nullopt);

    // file_of only maps the key to a path; nothing is created at "/c".
    FileStore store(fs::path("/c"));
    // "Software" is left out and each further component becomes a folder, the last one with ".reg"
    // added.
    EXPECT_EQ(store.file_of(key_path), fs::path("/c/Vantrelle/Orvex.reg"));
    // Refused: keys not under Software, nothing after it, empty components, "." and "..", slashes
    // and newlines; each one gives invalid_name.
    for (std::string_view refused : { "Vantrelle\\Orvex", "Software", "Software\\", "Software\\..\\x",
             "Software\\a/b", "Software\\a\\\\b", "Software\\.", "Software\\a\nb" })
        EXPECT_EQ(code_of(store.file_of(refused)), code::invalid_name) << refused;

    // A store with no folder reports path_not_found on open and fails every create.
    FileStore nowhere(std::nullopt);
    EXPECT_EQ(code_of(nowhere.open(key_path)), code::path_not_found);
    EXPECT_FALSE(nowhere.create(key_path).has_value());
}

TEST(FileStore, CreateSetQueryRemove)
{
    TemporaryFolder folder("orvex-registry");
    FileStore store(folder.path() / "config");
    auto const file = folder.path() / "config" / "Vantrelle" / "Orvex.reg";

    // open only reads, so before any create the missing file gives file_not_found.
    EXPECT_EQ(code_of(store.open(key_path)), code::file_not_found);
    auto key = store.create(key_path);
    ASSERT_TRUE(key) << key.error().message;
    // create writes the export header and an empty section for the key, ending in a blank line.
    EXPECT_EQ(read_text(file),
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\n");

    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    ASSERT_TRUE((*key)->set("color", string_value("#00ff00")));
    // Names match without regard to case, so "SIZE" replaces the existing value in place and the
    // line keeps its spelling "size"; 60 is written as 0x3c.
    ASSERT_TRUE((*key)->set("SIZE", dword_value(60)));
    EXPECT_EQ(read_text(file),
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"
        "\"size\"=dword:0000003c\n\"color\"=\"#00ff00\"\n\n");

    // A reader opened after the sets; the queries below show it reads the file as it stands at
    // each query.
    auto reader = store.open(key_path);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->query("Size"), dword_value(60));
    EXPECT_EQ(code_of((*reader)->query("glass")), code::file_not_found);

    auto const before = read_text(file);
    // Removing an absent value fails with file_not_found and leaves the file's bytes unchanged.
    EXPECT_EQ(code_of((*key)->remove("glass")), code::file_not_found);
    EXPECT_EQ(read_text(file), before);
    ASSERT_TRUE((*key)->remove("size"));
    // The reader opened before the removal no longer finds the value.
    EXPECT_EQ(code_of((*reader)->query("size")), code::file_not_found);
    EXPECT_EQ((*reader)->query("color"), string_value("#00ff00"));
    // The listing also shows that no lock file is left beside the key's file after a save.
    EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path> { "Orvex.reg" })
        << "no temporary file is left";

    // A name holding a newline could not be written as a single line, and set refuses it with
    // invalid_name.
    EXPECT_EQ(code_of((*key)->set("bad\nname", dword_value(1))), code::invalid_name);
}

TEST(FileStore, UnparsableLinesLeaveOtherValues)
{
    TemporaryFolder folder("orvex-registry");
    FileStore store(folder.path());
    fs::create_directories(folder.path() / "Vantrelle");
    auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
    // The file is there before create, so create has to take it as it is, and the unreadable
    // "size" line stays in it.
    write_text(file,
        "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"size\"=dword:zz\n\"glass\"=dword:00000000\n");
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    // An unreadable line gives no value, and the "glass" line after it still reads.
    EXPECT_EQ(code_of((*key)->query("size")), code::file_not_found);
    EXPECT_EQ((*key)->query("glass"), dword_value(0));
}

TEST(FileStore, FailedStepsLeaveTheOldFileAndNoTemporary)
{
    // Each step of a replace in turn is made to fail with ENOSPC, after one set has succeeded
    // while the hook was still off.
    for (auto const failing :
        { ReplaceStep::CreateTemporary, ReplaceStep::Write, ReplaceStep::Sync, ReplaceStep::Rename }) {
        SCOPED_TRACE(static_cast<int>(failing));
        TemporaryFolder folder("orvex-registry");
        // The hook reads this by reference, so setting it to true turns failure on for the store
        // that already exists.
        bool armed = false;
        FileStore store(
            folder.path(), [&](ReplaceStep step) { return armed && step == failing ? ENOSPC : 0; });
        auto key = store.create(key_path);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set("size", dword_value(90)));
        auto const file = *store.file_of(key_path);
        auto const before = read_text(file);

        // From here on every save fails at the step under test.
        armed = true;
        auto const failed = (*key)->set("size", dword_value(60));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, code::disk_full);
        // ENOSPC becomes code disk_full, and the message names the folder and includes the
        // system's text for the error.
        EXPECT_NE(failed.error().message.find(folder.path().string()), std::string::npos)
            << failed.error().message;
        EXPECT_NE(failed.error().message.find(std::strerror(ENOSPC)), std::string::npos)
            << failed.error().message;
        EXPECT_EQ(read_text(file), before);
        EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path> { "Orvex.reg" });
        // A removal goes through the same failing replace, so it fails as well.
        EXPECT_FALSE((*key)->remove("size"));
        // The failed save changed nothing, so the value of the first set still reads.
        EXPECT_EQ((*key)->query("size"), dword_value(90));
    }
}

// The process dies at each step of a replace: the file holds the old values or the new
// ones, and the next write works and takes away the temporary file left behind.
TEST(FileStore, ProcessKilledDuringReplaceLeavesOldOrNew)
{
    struct Case {
        ReplaceStep step;
        std::uint32_t size_after;
    };
    // Killed before the rename, or at it, the save leaves the old 90; killed at SyncFolder the
    // rename has already happened, so the new 60 is found.
    for (auto const [step, size_after] : { Case { ReplaceStep::CreateTemporary, 90 },
             Case { ReplaceStep::Write, 90 }, Case { ReplaceStep::Sync, 90 },
             Case { ReplaceStep::Rename, 90 }, Case { ReplaceStep::SyncFolder, 60 } }) {
        SCOPED_TRACE(static_cast<int>(step));
        TemporaryFolder folder("orvex-registry");
        {
            FileStore store(folder.path());
            ASSERT_TRUE((*store.create(key_path))->set("size", dword_value(90)));
        }
        // The child has to reach the step; otherwise the case says nothing about a crash at that
        // step.
        ASSERT_TRUE(save_killed_at(folder.path(), step));

        FileStore store(folder.path());
        auto key = store.open(key_path);
        ASSERT_TRUE(key);
        EXPECT_EQ((*key)->query("size"), dword_value(size_after));
        // The next save, by a fresh store, has to succeed and remove the temporary file that the
        // killed save left behind.
        auto rw = store.create(key_path);
        ASSERT_TRUE(rw);
        ASSERT_TRUE((*rw)->set("glass", dword_value(1)));
        EXPECT_EQ((*key)->query("size"), dword_value(size_after));
        EXPECT_EQ((*key)->query("glass"), dword_value(1));
        // Only the key's file remains, with no temporary file and no lock file.
        EXPECT_EQ(entries_of(folder.path() / "Vantrelle"), std::vector<fs::path> { "Orvex.reg" });
    }
}

// Under the lock a save takes away the temporaries of its own replaces (a dot, the file's
// name, our marker, six letters or digits) and nothing else: not a person's files named like
// the file, nor our names one letter off or those of another file, nor what is no file.
TEST(FileStore, SaveRemovesOnlyItsOwnStaleTemporaries)
{
    // Entries are checked by kind as well as by name, because a link or a folder with a matching
    // name must stay.
    enum class Kind { File, Folder, Link };
    struct Entry {
        std::string_view name;
        bool removed = false;
        Kind kind = Kind::File;
    };
    // Only the first three match the pattern, with the marker followed by exactly six ASCII
    // letters or digits; one character fewer or more, a hyphen, a non-ASCII byte, the marker in
    // upper case or without its hyphen, another file's name or a name without its leading dot each
    // leave the entry in place.
    Entry const entries[] = {
        { ".Orvex.reg.orvex-save-AbC123", true },
        { ".Orvex.reg.orvex-save-zz9Q0x", true },
        { ".Orvex.reg.orvex-save-000000", true },
        // Six letters or digits after the file's name and a dot, without the marker.
        { ".Orvex.reg.AbC123" },
        { ".Orvex.reg.zz9Q0x" },
        { ".Orvex.reg.000000" },
        { ".Orvex.reg.backup" },
        { ".Orvex.reg.AbC12" },
        { ".Orvex.reg.AbC1234" },
        { ".Orvex.reg.AbC-12" },
        { ".Orvex.reg.AbC1\xc3\xa9" },
        { ".Other.reg.AbC123" },
        { "Orvex.reg.AbC123" },
        { ".orvex.reg.AbC123" },
        // The marker with one thing off.
        { ".Orvex.reg.orvex-save-AbC12" },
        { ".Orvex.reg.orvex-save-AbC1234" },
        { ".Orvex.reg.orvex-save-AbC-12" },
        { ".Orvex.reg.orvex-save-AbC1\xc3\xa9" },
        { ".Orvex.reg.ORVEX-SAVE-AbC123" },
        { ".Orvex.reg.orvex-saveAbC123" },
        { ".Orvex.reg.orvex-save-" },
        { ".Other.reg.orvex-save-AbC123" },
        { "Orvex.reg.orvex-save-AbC123" },
        { ".orvex.reg.orvex-save-AbC123" },
        { ".Orvex.reg.orvex-save-link01", false, Kind::Link },
        { ".Orvex.reg.orvex-save-Dir123", false, Kind::Folder },
    };
    TemporaryFolder folder("orvex-registry");
    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    auto const here = folder.path() / "Vantrelle";
    std::vector<fs::path> kept { "Orvex.reg" };
    // Matching entries hold text that is not an export, as a save cut short would leave; the
    // others are expected to survive the save.
    for (auto const& [name, removed, kind] : entries) {
        if (kind == Kind::Folder)
            fs::create_directory(here / name);
        else if (kind == Kind::Link)
            fs::create_symlink("Orvex.reg", here / name);
        else
            write_text(here / name, removed ? "cut short" : "not ours");
        if (!removed)
            kept.emplace_back(name);
    }
    // The cleanup happens during this set, under the lock.
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    std::ranges::sort(kept);
    EXPECT_EQ(entries_of(here), kept);
    EXPECT_EQ((*key)->query("size"), dword_value(90));
}

// Files a person keeps beside the settings file, named after it, stay through saves with
// every byte; the temporary that a save cut short left among them goes with the next save.
TEST(FileStore, SaveKeepsAPersonsFilesBesideTheSettings)
{
    // Several of these names have six letters or digits after the dot, as a temporary file does;
    // they lack the marker, so they must not be taken.
    std::string_view const persons[] = { ".Orvex.reg.backup", ".Orvex.reg.old001", ".Orvex.reg.202612",
        ".Orvex.reg.bak", ".Orvex.reg.orig12", ".Orvex.reg.2026-12-01", "Orvex.reg.backup" };
    TemporaryFolder folder("orvex-registry");
    auto const here = folder.path() / "Vantrelle";
    {
        FileStore store(folder.path());
        ASSERT_TRUE((*store.create(key_path))->set("size", dword_value(90)));
    }
    std::vector<fs::path> kept { "Orvex.reg" };
    for (auto const name : persons) {
        write_text(here / name, fmt::format("mine: {}", name));
        kept.emplace_back(name);
    }
    std::ranges::sort(kept);

    // A save that dies with its temporary written, before the rename.
    ASSERT_TRUE(save_killed_at(folder.path(), ReplaceStep::Rename));
    auto left = entries_of(here);
    std::erase_if(left, [&](fs::path const& entry) {
        // What remains besides the person's files and the lock file has to be exactly one entry,
        // the temporary file that was cut short.
        return std::ranges::binary_search(kept, entry) || entry == ".Orvex.reg.lock";
    });
    ASSERT_EQ(left.size(), 1u) << "the cut-short save left its temporary";

    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    // Two saves in a row: the first takes away the old temporary file, and neither save touches a
    // byte of the person's files.
    for (auto const& value : { dword_value(1), dword_value(2) }) {
        ASSERT_TRUE((*key)->set("glass", value));
        EXPECT_EQ(entries_of(here), kept);
        for (auto const name : persons)
            EXPECT_EQ(read_text(here / name), fmt::format("mine: {}", name)) << name;
        EXPECT_EQ((*key)->query("glass"), value);
    }
    EXPECT_EQ((*key)->query("size"), dword_value(90));
}

TEST(FileStore, FolderThatCannotBeMade)
{
    TemporaryFolder folder("orvex-registry");
    // A plain file stands where the key's folder has to be made, so the folder cannot be created.
    write_text(folder.path() / "Vantrelle", "a file where the folder should be");
    FileStore store(folder.path());
    auto const key = store.create(key_path);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message.find("Vantrelle"), std::string::npos) << key.error().message;
    // The failed create left nothing that open could find.
    EXPECT_EQ(code_of(store.open(key_path)), code::file_not_found);
}

// A file as the registry editor writes it: a save changes the lines of its values alone,
// in the file's encoding and line ends.
TEST(FileStore, EditsKeepTheRestOfAnEditorsFile)
{
    TemporaryFolder folder("orvex-registry");
    fs::create_directories(folder.path() / "Vantrelle");
    auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
    std::string_view const section = "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]";
    // A file as the registry editor exports it: UTF-16LE, CRLF line ends, a comment, a non-ASCII
    // name, an unreadable line and another key's section.
    write_text(file,
        utf16_file(fmt::format("Windows Registry Editor Version 5.00\r\n\r\n{}\r\n"
                               "; set by hand\r\n\"size\"=dword:00000050\r\n\"glass\"=dword:1\r\n"
                               "\"Caf\xc3\xa9\"=\"cr\xc3\xa8me\"\r\nnot a value\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"size\"=dword:00000001\r\n",
            section)));
    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    // The non-ASCII name is queried with its first letter in lower case and is found all the same.
    EXPECT_EQ((*key)->query("caf\xc3\xa9"), string_value("cr\xc3\xa8me"));
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    ASSERT_TRUE((*key)->remove("glass"));
    ASSERT_TRUE((*key)->set("color", string_value("#00ff00")));
    // "size" is rewritten in place, the "glass" line is gone, and "color" is added after "not a
    // value", before the blank line; the file stays UTF-16LE with CRLF.
    EXPECT_EQ(read_text(file),
        utf16_file(fmt::format("Windows Registry Editor Version 5.00\r\n\r\n{}\r\n"
                               "; set by hand\r\n\"size\"=dword:0000005a\r\n"
                               "\"Caf\xc3\xa9\"=\"cr\xc3\xa8me\"\r\nnot a value\r\n"
                               "\"color\"=\"#00ff00\"\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"size\"=dword:00000001\r\n",
            section)));
}

// Files a person edited by hand, set or removed from through the store: what is set reads
// back, every other value of every section reads as before, and nothing is written into
// another section. A file that cannot take the edit is refused and left as it was.
struct HandEditedCase {
    // Names the case in the trace.
    std::string_view what;
    // The exact bytes that the file holds before the edit.
    std::string before;
    std::string_view name;
    std::optional<Value> value; // none: the value removed
    // The code the set or removal must return.
    std::uint32_t code = 0; // of the answer; 0 for success
    // Empty when the file must stay byte for byte as it was before.
    std::optional<std::string> after; // none: as before
    // The key's values as parse_export gives them, in order.
    std::vector<NamedValue> ours; // the key's values after the edit
    // Read from a section that every case leaves as it found it.
    std::vector<NamedValue> others; // those of Software\Other after it
};

// Header macros joined into the case strings; they are undefined again after the test.
#define KEY "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]"
#define OTHER "[HKEY_CURRENT_USER\\Software\\Other]"
// A comment that ends in a backslash, which must not continue onto the next line the way a byte
// list does.
#define COMMENT "; faces live in C:\\Faces\\"

TEST(FileStore, HandEditedFilesKeepEveryValue)
{
    auto const colour = [](std::string_view text) { return string_value(text); };
    // Besides the comment and backslash rules, these cases fix the line end of an added line to
    // the file's own style, including lone carriage returns; refuse an edit to a UTF-16 file of
    // odd size with invalid_data while still reading it and still allowing a set that needs no
    // change; and treat a header followed by text other than a comment as no header of the key, so
    // a second section is added and the old line stays outside the key.
    HandEditedCase const cases[] = {
        { "a comment ending in a backslash does not take the next line: the value is there already",
            KEY "\n" COMMENT "\n\"size\"=dword:0000005a\n", "size", dword_value(90), 0, std::nullopt,
            { { "size", dword_value(90) } } },
        { "a comment ending in a backslash does not take the next line: its value rewritten",
            KEY "\n" COMMENT "\n\"size\"=dword:0000005a\n", "size", dword_value(60), 0,
            KEY "\n" COMMENT "\n\"size\"=dword:0000003c\n", { { "size", dword_value(60) } } },
        { "a comment ending in a backslash does not take the next section's header",
            KEY "\n" COMMENT "\n" OTHER "\n\"color\"=\"#123456\"\n", "color", colour("#abcdef"), 0,
            KEY "\n\"color\"=\"#abcdef\"\n" COMMENT "\n" OTHER "\n\"color\"=\"#123456\"\n",
            { { "color", colour("#abcdef") } }, { { "color", colour("#123456") } } },
        { "nor is the next section's value ours to remove",
            KEY "\n" COMMENT "\n" OTHER "\n\"color\"=\"#123456\"\n", "color", std::nullopt,
            code::file_not_found, std::nullopt, {}, { { "color", colour("#123456") } } },
        { "a byte list ending in a backslash stops before a section",
            KEY "\n\"blob\"=hex:01,02,\\\n" OTHER "\n\"color\"=\"#123456\"\n", "color", colour("#abcdef"), 0,
            KEY "\n\"color\"=\"#abcdef\"\n\"blob\"=hex:01,02,\\\n" OTHER "\n\"color\"=\"#123456\"\n",
            { { "color", colour("#abcdef") } }, { { "color", colour("#123456") } } },
        { "a whole byte list ending in a backslash before a section keeps its value",
            KEY "\n\"blob\"=hex:01,02\\\n" OTHER "\n\"color\"=\"#123456\"\n", "size", dword_value(90), 0,
            KEY "\n\"size\"=dword:0000005a\n\"blob\"=hex:01,02\\\n" OTHER "\n\"color\"=\"#123456\"\n",
            { { "size", dword_value(90) }, { "blob", Value { type::binary, bytes({ 1, 2 }) } } },
            { { "color", colour("#123456") } } },
        { "a last line ending in a lone carriage return", KEY "\n\"a\"=dword:00000001\r", "b", dword_value(2),
            0, KEY "\n\"a\"=dword:00000001\r\"b\"=dword:00000002\r",
            { { "a", dword_value(1) }, { "b", dword_value(2) } } },
        { "lone carriage returns throughout", KEY "\r\"a\"=dword:00000001\r" OTHER "\r\"a\"=dword:00000003\r",
            "a", dword_value(2), 0, KEY "\r\"a\"=dword:00000002\r" OTHER "\r\"a\"=dword:00000003\r",
            { { "a", dword_value(2) } }, { { "a", dword_value(3) } } },
        { "a file that is a carriage return", "\r", "size", dword_value(90), 0,
            "\r\r" KEY "\r\"size\"=dword:0000005a\r", { { "size", dword_value(90) } } },
        { "a last line without a line end takes one in the file's style first",
            KEY "\r\n\"a\"=dword:00000001", "b", dword_value(2), 0,
            KEY "\r\n\"a\"=dword:00000001\r\n\"b\"=dword:00000002",
            { { "a", dword_value(1) }, { "b", dword_value(2) } } },
        { "a last line that is a byte list ending in a backslash", KEY "\n\"bin\"=hex:01,\\", "size",
            dword_value(90), 0, KEY "\n\"size\"=dword:0000005a\n\"bin\"=hex:01,\\",
            { { "size", dword_value(90) } } },
        { "the same with a line end after the backslash", KEY "\n\"bin\"=hex:01\\\n", "size", dword_value(90),
            0, KEY "\n\"size\"=dword:0000005a\n\"bin\"=hex:01\\\n",
            { { "size", dword_value(90) }, { "bin", Value { type::binary, bytes({ 1 }) } } } },
        { "a byte list wrapped over lines is still one value",
            KEY "\n\"bin\"=hex:01,\\\n  02\n\"size\"=dword:00000001\n", "size", dword_value(2), 0,
            KEY "\n\"bin\"=hex:01,\\\n  02\n\"size\"=dword:00000002\n",
            { { "bin", Value { type::binary, bytes({ 1, 2 }) } }, { "size", dword_value(2) } } },
        { "a UTF-16 file of an odd size is read, and refused an edit",
            utf16_file(KEY "\r\n\"a\"=dword:00000001\r\n\"z\"=dword:00000009") + "\x01", "b", dword_value(2),
            code::invalid_data, std::nullopt, { { "a", dword_value(1) }, { "z", dword_value(9) } } },
        { "a removal from it too", utf16_file(KEY "\r\n\"a\"=dword:00000001\r\n") + "\x01", "a", std::nullopt,
            code::invalid_data, std::nullopt, { { "a", dword_value(1) } } },
        { "a value it holds already needs no edit", utf16_file(KEY "\r\n\"a\"=dword:00000001\r\n") + "\x01",
            "a", dword_value(1), 0, std::nullopt, { { "a", dword_value(1) } } },
        { "a UTF-16 file of an even size takes the edit", utf16_file(KEY "\r\n\"a\"=dword:00000001\r\n"), "b",
            dword_value(2), 0, utf16_file(KEY "\r\n\"a\"=dword:00000001\r\n\"b\"=dword:00000002\r\n"),
            { { "a", dword_value(1) }, { "b", dword_value(2) } } },
        { "lone carriage returns in UTF-16", utf16_file(KEY "\r\"a\"=dword:00000001\r"), "a", std::nullopt, 0,
            utf16_file(KEY "\r"), {} },
        { "a comment after the key's header: the value's line rewritten, the header kept",
            KEY " ; mine\n\"size\"=dword:00000050\n", "size", dword_value(90), 0,
            KEY " ; mine\n\"size\"=dword:0000005a\n", { { "size", dword_value(90) } } },
        { "the value already so under a commented header: nothing written",
            KEY " ; mine\n\"size\"=dword:0000005a\n", "size", dword_value(90), 0, std::nullopt,
            { { "size", dword_value(90) } } },
        { "a tab before the header's comment: a new value after the key's last, no second section",
            KEY "\t; mine\r\n\"size\"=dword:00000050\r\n\r\n" OTHER
                " ; theirs\r\n\"size\"=dword:00000001\r\n",
            "glass", dword_value(1), 0,
            KEY "\t; mine\r\n\"size\"=dword:00000050\r\n\"glass\"=dword:00000001\r\n\r\n" OTHER
                " ; theirs\r\n\"size\"=dword:00000001\r\n",
            { { "size", dword_value(80) }, { "glass", dword_value(1) } }, { { "size", dword_value(1) } } },
        { "a comment right after the header's bracket: a value removed",
            KEY ";mine\n\"size\"=dword:00000050\n\"glass\"=dword:1\n", "glass", std::nullopt, 0,
            KEY ";mine\n\"size\"=dword:00000050\n", { { "size", dword_value(80) } } },
        { "blanks alone after the key's header", KEY " \t \n\"size\"=dword:00000050\n", "size",
            dword_value(90), 0, KEY " \t \n\"size\"=dword:0000005a\n", { { "size", dword_value(90) } } },
        { "a commented header without values: the value goes right under it",
            KEY " ; mine\n\n" OTHER "\n\"size\"=dword:00000001\n", "size", dword_value(90), 0,
            KEY " ; mine\n\"size\"=dword:0000005a\n\n" OTHER "\n\"size\"=dword:00000001\n",
            { { "size", dword_value(90) } }, { { "size", dword_value(1) } } },
        { "a commented header in UTF-16", utf16_file(KEY " ; mine\r\n\"size\"=dword:00000050\r\n"), "size",
            dword_value(90), 0, utf16_file(KEY " ; mine\r\n\"size\"=dword:0000005a\r\n"),
            { { "size", dword_value(90) } } },
        { "other text after the header's bracket: no section of the key, so one is added",
            KEY " mine\n\"size\"=dword:00000050\n", "size", dword_value(90), 0,
            KEY " mine\n\"size\"=dword:00000050\n\n" KEY "\n\"size\"=dword:0000005a\n",
            { { "size", dword_value(90) } } },
    };
    // Each case gets a fresh folder holding the given bytes, and create has to take the file as it
    // is found.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder("orvex-registry");
        fs::create_directories(folder.path() / "Vantrelle");
        auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
        write_text(file, c.before);
        FileStore store(folder.path());
        auto key = store.create(key_path);
        ASSERT_TRUE(key);
        auto const answer = c.value ? (*key)->set(c.name, *c.value) : (*key)->remove(c.name);
        EXPECT_EQ(code_of(answer), c.code) << (answer ? "" : answer.error().message);
        // The odd-size refusal has to name the file and the reason in exactly this wording.
        if (c.code == code::invalid_data) {
            EXPECT_EQ(answer.error().message,
                fmt::format(
                    "Cannot write {}: its UTF-16 text ends in a stray byte (an odd size)", file.string()));
        }
        auto const after = read_text(file);
        // A case without after text expects the bytes it started with.
        EXPECT_EQ(after, c.after.value_or(c.before));
        EXPECT_EQ(parse_export(after, key_path), c.ours);
        EXPECT_EQ(parse_export(after, "Software\\Other"), c.others);
        for (auto const& [name, value] : c.ours)
            EXPECT_EQ((*key)->query(name), value) << name;
        // Whether an edit succeeds or not, no temporary file and no lock file is left.
        EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path> { "Orvex.reg" });
    }
}

#undef COMMENT
#undef OTHER
#undef KEY

TEST(FileStore, SnapshotHoldsWhatItRead)
{
    TemporaryFolder folder("orvex-registry");
    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    // The snapshot holds the values read at this moment.
    auto snapshot = (*key)->snapshot();
    ASSERT_TRUE(snapshot);
    // Later saves, one of them through a name in another case, are not seen by the snapshot.
    ASSERT_TRUE((*key)->set("SIZE", dword_value(60)));
    ASSERT_TRUE((*key)->set("glass", dword_value(1)));
    EXPECT_EQ((*snapshot)->query("Size"), dword_value(90));
    EXPECT_EQ(code_of((*snapshot)->query("glass")), code::file_not_found);
    // A snapshot is only read: both set and remove on it give access_denied.
    EXPECT_EQ(code_of((*snapshot)->set("size", dword_value(1))), code::access_denied);
    EXPECT_EQ(code_of((*snapshot)->remove("size")), code::access_denied);
    EXPECT_EQ((*key)->query("size"), dword_value(60));
}

// The key's file as a link, relative or absolute, of one step or two: the link stays and the
// target takes the values, replaced in its own folder.
TEST(FileStore, WritesThroughSymbolicLinks)
{
    struct Case {
        std::string_view what;
        std::vector<std::pair<fs::path, fs::path>>
            links; // link, what it points to (relative to the folder's root when absolute is false)
        bool absolute = false;
    };
    Case const cases[] = {
        { "a relative link", { { "Vantrelle/Orvex.reg", "../elsewhere/settings.reg" } } },
        { "an absolute link", { { "Vantrelle/Orvex.reg", "elsewhere/settings.reg" } }, true },
        { "a link to a link",
            { { "Vantrelle/Orvex.reg", "middle.reg" },
                { "Vantrelle/middle.reg", "../elsewhere/settings.reg" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder("orvex-registry");
        fs::create_directories(folder.path() / "Vantrelle");
        fs::create_directories(folder.path() / "elsewhere");
        auto const target = folder.path() / "elsewhere" / "settings.reg";
        write_text(
            target, "; mine\n[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"size\"=dword:00000050\n");
        for (auto const& [link, to] : c.links)
            fs::create_symlink(c.absolute ? folder.path() / to : to, folder.path() / link);

        FileStore store(folder.path());
        auto key = store.create(key_path);
        ASSERT_TRUE(key) << key.error().message;
        ASSERT_TRUE((*key)->set("size", dword_value(90)));
        ASSERT_TRUE((*key)->set("glass", dword_value(1)));
        // The replace happens in the target's folder, so the link itself stays a link.
        EXPECT_TRUE(fs::is_symlink(folder.path() / "Vantrelle" / "Orvex.reg"));
        EXPECT_EQ(read_text(target),
            "; mine\n[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"size\"=dword:0000005a\n"
            "\"glass\"=dword:00000001\n");
        // The temporary file and the lock file are gone from the target's folder too.
        EXPECT_EQ(entries_of(folder.path() / "elsewhere"), std::vector<fs::path> { "settings.reg" })
            << "no temporary or lock file is left";
        EXPECT_EQ((*store.open(key_path))->query("size"), dword_value(90));
    }

    // A link to a file not there yet: the key is made at the target.
    TemporaryFolder folder("orvex-registry");
    fs::create_directories(folder.path() / "Vantrelle");
    // A link to a file that does not exist yet: create has to make the file at the link's target.
    fs::create_symlink("new.reg", folder.path() / "Vantrelle" / "Orvex.reg");
    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key) << key.error().message;
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "Vantrelle" / "Orvex.reg"));
    EXPECT_EQ(parse_export(read_text(folder.path() / "Vantrelle" / "new.reg"), key_path),
        (std::vector<NamedValue> { { "size", dword_value(90) } }));

    // A loop of links is an error, not a hang.
    fs::remove(folder.path() / "Vantrelle" / "new.reg");
    // new.reg now points back to the link, forming a loop of two.
    fs::create_symlink("Orvex.reg", folder.path() / "Vantrelle" / "new.reg");
    auto const looped = (*key)->set("size", dword_value(60));
    ASSERT_FALSE(looped);
    // The loop is reported as an error that names the key's file.
    EXPECT_NE(looped.error().message.find("Orvex.reg"), std::string::npos) << looped.error().message;
}

// A replace keeps the file's permissions, and as root (who may give files away) its owner.
TEST(FileStore, KeepsTheFilesModeAndOwner)
{
    // Each mode is set on the file before a save and has to be the mode of the file that replaces
    // it.
    for (auto const mode : { 0644, 0640, 0664, 0600, 0666 }) {
        SCOPED_TRACE(fmt::format("{:o}", mode));
        TemporaryFolder folder("orvex-registry");
        FileStore store(folder.path());
        auto key = store.create(key_path);
        ASSERT_TRUE(key);
        auto const file = *store.file_of(key_path);
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
        // Only root may give a file to another owner, so the owner is changed and checked only
        // when the test runs as root.
        bool const as_root = ::geteuid() == 0;
        if (as_root) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        ASSERT_TRUE((*key)->set("size", dword_value(90)));
        struct stat info { };
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the
        // file-type bits.
        EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode));
        if (as_root) {
            EXPECT_EQ(info.st_uid, 65534u);
            EXPECT_EQ(info.st_gid, 65534u);
        }
    }
}

// A file that may not be written is refused and left as it was, also to root.
TEST(FileStore, RefusesAReadOnlyFile)
{
    TemporaryFolder folder("orvex-registry");
    FileStore store(folder.path());
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    auto const file = *store.file_of(key_path);
    // Read-only for everyone; a replace by rename could still change the file, so the store has to
    // refuse on its own.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    auto const before = read_text(file);
    // All four attempts give access_denied, even setting the value the file already holds and
    // removing one it lacks, so this refusal comes before those checks.
    for (auto const& result : { (*key)->set("size", dword_value(60)), (*key)->set("size", dword_value(90)),
             (*key)->remove("size"), (*key)->remove("glass") }) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, code::access_denied);
        EXPECT_EQ(
            result.error().message, fmt::format("Cannot write {}: {}", file.string(), std::strerror(EACCES)));
    }
    EXPECT_EQ(read_text(file), before);
    struct stat info { };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // A refused save also leaves the file's mode as it was.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path> { "Orvex.reg" });
}

// A key's file of exactly `size` bytes: the key's section with one value, then padding.
std::string file_of_size(std::size_t size)
{
    // padded_to fills the text up to exactly size bytes, so each test can place the file any
    // number of bytes under or over largest_file.
    return padded_to("Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"glass\"=dword:00000001\n\n",
        size);
}

std::string too_large_message(std::string_view failed, fs::path const& file, std::size_t size)
{
    // The wording shared by read and write failures; the size is the size the file would reach, or
    // has.
    return fmt::format("Cannot {} {}: {} bytes, more than the {} bytes a key's file may hold", failed,
        file.string(), size, largest_file);
}

// No edit makes a file larger than the store reads: one that would is refused and the file
// stays as it was; one that reaches the limit exactly is made and reads back.
TEST(FileStore, NoEditMakesAFileTooLargeToReadBack)
{
    // The line the set adds is 22 bytes, so the file grows by exactly that many.
    auto const value_line = std::string_view("\"size\"=dword:0000005a\n");
    struct Case {
        std::size_t room; // bytes under the limit before the edit
        bool saved;
    };
    // With 0 or 21 bytes of room the set is refused; with 22 the file reaches the limit exactly
    // and the save is made; with 36 there is room to spare.
    for (auto const [room, saved] : { Case { 0, false }, Case { value_line.size() - 1, false },
             Case { value_line.size(), true }, Case { 36, true } }) {
        SCOPED_TRACE(room);
        TemporaryFolder folder("orvex-registry");
        FileStore store(folder.path());
        auto const file = *store.file_of(key_path);
        fs::create_directories(file.parent_path());
        write_text(file, file_of_size(largest_file - room));
        auto key = store.create(key_path);
        ASSERT_TRUE(key) << key.error().message;

        auto const before = read_text(file);
        auto const set = (*key)->set("size", dword_value(90));
        if (saved) {
            ASSERT_TRUE(set) << set.error().message;
            // The file grows by exactly one line; nothing else in it is rewritten.
            EXPECT_EQ(fs::file_size(file), largest_file - room + value_line.size());
            auto const reader = store.open(key_path);
            ASSERT_TRUE(reader);
            EXPECT_EQ((*reader)->query("size"), dword_value(90));
            EXPECT_EQ((*reader)->query("glass"), dword_value(1));
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().code, code::invalid_data);
            // The reported size is the size the file would have reached, not the size it has now.
            EXPECT_EQ(set.error().message,
                too_large_message("write", file, largest_file - room + value_line.size()));
            EXPECT_TRUE(read_text(file) == before) << "the file is as it was";
            EXPECT_EQ((*key)->query("glass"), dword_value(1)) << "and it still reads";
        }
        EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path> { "Orvex.reg" });
    }
}

// A change of several values is one replace of the file: all are made, or when the whole
// would not be readable, none, and the file stays as it was.
TEST(FileStore, AChangeOfSeveralValuesIsMadeWhole)
{
    // The key's lines after the change; glass keeps its length, 23 bytes, since only its value
    // changes.
    std::string_view const lines = "\"glass\"=dword:00000000\n\"size\"=dword:0000005a\n"
                                   "\"seconds\"=dword:00000001\n";
    // The growth is the new size line (22 bytes) plus the seconds line (25 bytes), 47 bytes, since
    // the glass line stays 23 bytes.
    std::size_t const growth = lines.size() - std::string_view("\"glass\"=dword:00000001\n").size();
    // Removing "color", which is absent, does not make the change fail; it simply changes nothing.
    Change const changes[] = {
        { .name = "glass", .value = dword_value(0) },
        { .name = "color", .value = std::nullopt }, // not there: no change
        { .name = "size", .value = dword_value(90) },
        { .name = "seconds", .value = dword_value(1) },
    };
    // One byte short of the room the change needs, nothing is written; with exactly that room, all
    // of it is written and the file reaches the limit.
    for (auto const& [room, made] : { std::pair { growth - 1, false }, std::pair { growth, true } }) {
        SCOPED_TRACE(room);
        TemporaryFolder folder("orvex-registry");
        int replaces = 0;
        FileStore store(folder.path(), [&](ReplaceStep step) {
            // Every replace begins with CreateTemporary, so counting that step counts replaces.
            replaces += step == ReplaceStep::CreateTemporary;
            return 0;
        });
        auto const file = *store.file_of(key_path);
        fs::create_directories(file.parent_path());
        write_text(file, file_of_size(largest_file - room));
        auto key = store.create(key_path);
        ASSERT_TRUE(key);
        auto const before = read_text(file);

        auto const changed = (*key)->change(changes);
        // The change is a single replace: every value is written at once, or, when the result
        // would be too large, none is.
        EXPECT_EQ(changed.has_value(), made);
        if (made) {
            EXPECT_EQ(replaces, 1);
            EXPECT_EQ(fs::file_size(file), largest_file);
            EXPECT_EQ((*key)->query("glass"), dword_value(0));
            EXPECT_EQ((*key)->query("size"), dword_value(90));
            EXPECT_EQ((*key)->query("seconds"), dword_value(1));
        } else {
            EXPECT_EQ(
                changed.error().message, too_large_message("write", file, largest_file - room + growth));
            EXPECT_EQ(replaces, 0);
            EXPECT_TRUE(read_text(file) == before) << "not one of the values is written";
        }
    }
}

// A file past the limit is told with its name and size, by a read and by a save.
TEST(FileStore, AFileTooLargeToReadIsToldWithItsSize)
{
    // One byte over the limit and 36 bytes over it: both are refused with the file's actual size
    // in the message.
    for (auto const size : { largest_file + 1, largest_file + 36 }) {
        SCOPED_TRACE(size);
        TemporaryFolder folder("orvex-registry");
        FileStore store(folder.path());
        auto const file = *store.file_of(key_path);
        fs::create_directories(file.parent_path());
        write_text(file, file_of_size(size));
        auto const expected = too_large_message("read", file, size);

        // open does not read the file, so it succeeds; the size is only checked once the contents
        // are read.
        auto key = store.open(key_path);
        ASSERT_TRUE(key) << key.error().message;
        // snapshot and create both read the file, and both fail with the same message; the file
        // keeps its size.
        auto const snapshot = (*key)->snapshot();
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error().code, code::invalid_data);
        EXPECT_EQ(snapshot.error().message, expected);
        auto const created = store.create(key_path);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message, expected);
        EXPECT_EQ(fs::file_size(file), size);
    }
}

// A key's file that is no regular file, or such a lock file, is refused with its kind at
// once: reads and saves never wait on it. The calls run in the test's thread; the guard
// ends a wait that should not be, and the test then fails.
TEST(FileStore, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    // Three kinds of entry that are not regular files, made at the key's file or at the lock file.
    enum class Made { Fifo, Folder, Socket };
    struct Case {
        Made made;
        // A folder as the lock file is not among the cases.
        bool as_lock; // in place of the lock file, else of the key's file
        std::string_view kind;
    };
    // The text each kind is described by in the error messages.
    for (auto const [made, as_lock, kind] : { Case { Made::Fifo, false, "a FIFO" },
             Case { Made::Folder, false, "a folder" }, Case { Made::Socket, false, "a socket" },
             Case { Made::Fifo, true, "a FIFO" }, Case { Made::Socket, true, "a socket" } }) {
        SCOPED_TRACE(fmt::format("{} as the {} file", kind, as_lock ? "lock" : "key's"));
        TemporaryFolder folder("orvex-registry");
        FileStore store(folder.path());
        auto const file = *store.file_of(key_path);
        auto const lock_file = file.parent_path() / ".Orvex.reg.lock";
        auto writer = store.create(key_path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->set("size", dword_value(90)));
        auto const before = read_text(file);
        auto const path = as_lock ? lock_file : file;
        // The key's file is removed first so that the odd entry can take its name.
        if (!as_lock)
            fs::remove(file);
        int socket = -1;
        switch (made) {
        case Made::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
            break;
        case Made::Folder:
            fs::create_directory(path);
            break;
        case Made::Socket: {
            // Binding the socket to the path creates a socket file there.
            socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(socket, 0);
            // The address starts zeroed, so the copied path keeps a terminating NUL after it.
            sockaddr_un address { .sun_family = AF_UNIX, .sun_path = {} };
            // sun_path has a fixed size, and the path with its NUL has to fit into it.
            ASSERT_LT(path.string().size(), sizeof address.sun_path);
            std::ranges::copy(path.string(), address.sun_path);
            ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0)
                << std::strerror(errno);
            break;
        }
        }
        // The guard is given opens_fifo(path); a call that waits on the entry is ended by it, and
        // the test then fails.
        HangGuard const guard(opens_fifo(path));

        auto const set = (*writer)->set("size", dword_value(60));
        ASSERT_FALSE(set);
        // Only saves take the lock, so a bad lock file fails the set but not a read.
        if (as_lock) {
            EXPECT_EQ(set.error().message,
                fmt::format(
                    "Cannot lock {}: {} is {}, not a regular file", file.string(), lock_file.string(), kind));
            EXPECT_TRUE(read_text(file) == before);
            auto const reader = store.open(key_path);
            ASSERT_TRUE(reader);
            // The key's file is untouched, and a reader still finds the old value.
            EXPECT_EQ((*reader)->query("size"), dword_value(90)) << "reads take no lock";
        } else {
            auto const expected =
                fmt::format("Cannot read {}: it is {}, not a regular file", file.string(), kind);
            EXPECT_EQ(set.error().message, expected);
            auto const reader = store.open(key_path);
            ASSERT_TRUE(reader);
            auto const snapshot = (*reader)->snapshot();
            ASSERT_FALSE(snapshot);
            EXPECT_EQ(snapshot.error().message, expected);
            auto const created = store.create(key_path);
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error().message, expected);
        }
        // symlink_status looks at the entry itself, which has to stay as it was made.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "what is there stays";
        if (socket >= 0)
            ::close(socket);
    }
}

// A lock that another program holds is waited for a bounded time, then the set or removal
// is refused with a message to try again, and the file stays as it was. Here another open
// file description of the lock file holds it, as another program's would.
TEST(FileStore, AHeldLockIsWaitedForABoundedTime)
{
    TemporaryFolder folder("orvex-registry");
    // An empty hook, and a lock wait of 30 milliseconds so the refusal comes quickly.
    FileStore store(folder.path(), {}, std::chrono::milliseconds(30));
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    auto const file = *store.file_of(key_path);
    auto const before = read_text(file);

    // A separate open makes a separate open file description, so its flock conflicts with the
    // store's even within this process.
    int const holder =
        ::open((file.parent_path() / ".Orvex.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    // The lock is held before any save starts, so both attempts below have to wait and give up.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    {
        // If a save waited without end, the guard would release the lock so the test could finish
        // and fail.
        HangGuard const guard([holder] { ::flock(holder, LOCK_UN); });
        for (auto const& result : { (*key)->set("size", dword_value(60)), (*key)->remove("size") }) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, code::sharing_violation);
            EXPECT_EQ(result.error().message, "The settings are being saved by another program; try again");
        }
        EXPECT_TRUE(read_text(file) == before);
    }
    ::close(holder);
    // close above released the lock, so this save goes through.
    ASSERT_TRUE((*key)->set("size", dword_value(60))) << "once the lock is free, the save is made";
    EXPECT_EQ((*key)->query("size"), dword_value(60));
}

// Two programs setting values of their own at once, each a read-modify-write of the whole
// file: the lock keeps every value either of them set.
TEST(FileStore, ConcurrentWritersLoseNoValue)
{
    // Each child sets 150 names of its own, so 300 have to be found at the end.
    constexpr int values_each = 150;
    TemporaryFolder folder("orvex-registry");
    {
        FileStore store(folder.path());
        ASSERT_TRUE(store.create(key_path));
    }
    std::vector<pid_t> children;
    // Two children each make their own store and write at the same time, every set a
    // read-modify-write of the whole file.
    for (char const writer : { 'a', 'b' }) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileStore store(folder.path());
            auto key = store.create(key_path);
            // Status 2 means create failed and status 3 means a set failed, so the status printed
            // below shows which happened.
            if (!key)
                ::_exit(2);
            for (int i = 0; i < values_each; ++i)
                if (!(*key)->set(fmt::format("{}{}", writer, i), dword_value(static_cast<std::uint32_t>(i))))
                    ::_exit(3);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t const child : children) {
        int status = 0;
        // Each child has to exit with status 0, which means all of its sets succeeded.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    FileStore store(folder.path());
    // The file is read directly, not through a key, to check what it actually holds.
    auto const values = read_export(read_text(*store.file_of(key_path)), key_path);
    // A set that worked from stale contents would drop the other child's values, so the count has
    // to be exactly 300.
    EXPECT_EQ(values.size(), 2u * values_each);
    for (char const writer : { 'a', 'b' }) {
        for (int i = 0; i < values_each; ++i)
            EXPECT_NE(values.find(fmt::format("{}{}", writer, i)), nullptr) << writer << i;
    }
    EXPECT_EQ(entries_of(folder.path() / "Vantrelle"), std::vector<fs::path> { "Orvex.reg" });
}

// ---- Fake -----------------------------------------------------------------------------

TEST(FakeStore, RecordsCallsAndInjectsFailures)
{
    // The fake keeps keys in memory and records every call made through it.
    FakeStore store;
    // Open on a key never created gives file_not_found, and the call is still recorded.
    EXPECT_EQ(code_of(store.open(key_path)), code::file_not_found);
    auto key = store.create(key_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set("size", dword_value(90)));
    // fail is asked about each call; an Error it returns becomes that call's result, and nothing
    // stops the call from proceeding.
    store.contents().fail = [](Call const& call) -> std::optional<Error> {
        if (call.operation == Operation::Set && call.name == "glass")
            return Error { code::access_denied, "denied" };
        return std::nullopt;
    };
    // The failed set returns exactly the injected error.
    EXPECT_EQ((*key)->set("glass", dword_value(1)), std::unexpected(Error { code::access_denied, "denied" }));
    // A failed set stores nothing.
    EXPECT_EQ(store.peek(key_path, "glass"), std::nullopt);
    // peek finds names without regard to case, as the file store does.
    EXPECT_EQ(store.peek(key_path, "SIZE"), dword_value(90));
    // Each call is recorded with its operation, key path and value name, the failed set among
    // them; open and create record an empty name.
    std::vector<Call> const expected {
        { Operation::Open, std::string(key_path), "" },
        { Operation::Create, std::string(key_path), "" },
        { Operation::Set, std::string(key_path), "size" },
        { Operation::Set, std::string(key_path), "glass" },
    };
    EXPECT_EQ(store.contents().calls, expected);
}

}
}
