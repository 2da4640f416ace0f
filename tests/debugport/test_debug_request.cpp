// Request getters, the reply buffer, the JSON helpers and the command table,
// without a socket. Expected texts are worked out from the request rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debugport/debug.h"
#include "debugport/request.h"
#include "debugport/table.h"

namespace {

// The copy is bounded by the returned length, not by a terminator, so the closing newline and an
// empty reply reach the comparison exactly as they were sent.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// Pins how the getter finds a number: it takes the text after the first quoted key, steps over
// colons and blanks, accepts quotes, and reads in base 0. Values too large for int32 clamp to its
// ends, and text with no number gives the caller's default.
TEST(DebugRequest, IntGetterCases) {
    struct Case {
        const char *line;
        int32_t want;
    } cases[] = {
        {R"({"x":42})", 42},
        {R"({"x": : -7})", -7},
        {R"({"x":"12"})", 12},            // quoted number
        {R"({"x":"0x10"})", 16},          // base 0: hex
        {R"({"x":010})", 8},              // base 0: octal
        {R"({"x":abc})", 99},             // not a number: default
        {R"({"y":1})", 99},               // absent: default
        {R"({"x":99999999999})", 2147483647},
        {R"({"x":-99999999999})", -2147483647 - 1},
        // The first quoted "x" counts, even as another key's value: the
        // comma after it is no number, so the default stands.
        {R"({"cmd":"x","x":5})", 99},
        {R"({"a":"x" 7,"x":5})", 7},
    };
    // The default 99 differs from every real value in the table, so falling back can't be mistaken
    // for a parse.
    for (const Case &c : cases) EXPECT_EQ(psx_debug_arg_int(c.line, "x", 99), c.want) << c.line;
}

TEST(DebugRequest, TextGetterCases) {
    char out32[32];
    // A bare decimal comes back as eight-digit hex text: 2147549184 is 0x80010000. Quoted text is
    // kept as written, so "123" stays "123".
    EXPECT_STREQ(psx_debug_arg_str32(R"({"addr":2147549184})", "addr", out32), "0x80010000");
    EXPECT_STREQ(psx_debug_arg_str32(R"({"addr":"123"})", "addr", out32), "123");
    // A key with nothing after its colon gives an empty string, while an absent key gives null.
    // Callers can tell the two apart.
    EXPECT_STREQ(psx_debug_arg_str32(R"({"addr":,"b":1})", "addr", out32), "");
    EXPECT_STREQ(psx_debug_arg_str32(R"({"addr":ab c})", "addr", out32), "ab");
    EXPECT_EQ(psx_debug_arg_str32(R"({"b":1})", "addr", out32), nullptr);
    char out16[16];
    // Seventeen letters go into 16 bytes: 15 are kept and the last byte ends the string.
    EXPECT_STREQ(psx_debug_arg_str16(R"({"p":"abcdefghijklmnopq"})", "p", out16), "abcdefghijklmno");
    // The cut flag describes the latest getter call. The short text read next sets it back to 0,
    // so a caller has to ask before it fetches another argument.
    EXPECT_EQ(psx_debug_arg_was_cut(), 1);
    EXPECT_STREQ(psx_debug_arg_str16(R"({"p":"abc"})", "p", out16), "abc");
    EXPECT_EQ(psx_debug_arg_was_cut(), 0);
}

// Results are 1 for a value, 0 for an absent key and -1 for bad text. The hex getter reads quoted
// digits in base 16 and the other in base 0, so "010" is 16 to one and 8 to the other, and "1F" is
// bad for the second.
TEST(DebugRequest, HexAndNumGettersTellBadFromAbsent) {
    struct Case {
        const char *line;
        int32_t hex_result;
        uint32_t hex;
        int32_t num_result;
        uint32_t num;
    } cases[] = {
        {R"({"v":"1F"})", 1, 0x1F, -1, 0},
        {R"({"v":"0x1F"})", 1, 0x1F, 1, 0x1F},
        {R"({"v":123})", 1, 123, 1, 123},        // bare decimal reaches both as its value
        {R"({"v":"010"})", 1, 0x10, 1, 8},
        {R"({"v":"zz"})", -1, 0, -1, 0},
        {R"({"v":""})", -1, 0, -1, 0},
        {R"({"v":"-1"})", -1, 0, -1, 0},
        {R"({"v":"1FFFFFFFF"})", 1, 0xFFFFFFFFu, -1, 0},
        {R"({"v":99999999999})", 1, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},
        {R"({"w":1})", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(psx_debug_arg_hex(c.line, "v", &v), c.hex_result) << c.line;
        if (c.hex_result > 0) {
            EXPECT_EQ(v, c.hex) << c.line;
        }
        // Cleared again so that the hex getter's result can't satisfy the check on the next one.
        v = 0;
        EXPECT_EQ(psx_debug_arg_num(c.line, "v", &v), c.num_result) << c.line;
        if (c.num_result > 0) {
            EXPECT_EQ(v, c.num) << c.line;
        }
    }
}

// The lower bound defaults to 1048576 records behind the total, here 951424, and the count to 256,
// held within 1 to 2048.
TEST(DebugRequest, SeqWindowDefaultsAndClamps) {
    uint64_t lo, hi;
    uint32_t alo, ahi;
    int32_t count;
    psx_debug_parse_seq_window("{}", 2000000, &lo, &hi, &alo, &ahi, &count);
    EXPECT_EQ(lo, 2000000u - 1048576u);
    EXPECT_EQ(hi, 2000000u);
    EXPECT_EQ(alo, 0u);
    EXPECT_EQ(ahi, 0xFFFFFFFFu);
    EXPECT_EQ(count, 256);
    psx_debug_parse_seq_window(R"({"count":0,"seq_lo":5,"addr_lo":"0x80"})", 10, &lo, &hi, &alo, &ahi, &count);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(hi, 10u);
    EXPECT_EQ(alo, 0x80u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(psx_debug_parse_seq_window(R"({"count":5000})", 10, &lo, &hi, &alo, &ahi, &count), 2048);
    // With a total of 10 the default reaches back before the start and stops at 0 instead of
    // wrapping. The previous call left 5 in lo, so this also shows that it was written anew.
    EXPECT_EQ(lo, 0u);
}

TEST(DebugRequest, EscapeCases) {
    struct Case {
        const char *src;
        const char *want;
    } cases[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"x\x01y\n", "x\\u0001y\\u000A"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},           // UTF-8 kept
        {"\xFF!", "\\u00FF!"},                    // not UTF-8
        {"\xC3(", "\\u00C3("},                    // cut sequence
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"}, // a surrogate is not UTF-8
    };
    char dst[1024];
    for (const Case &c : cases) EXPECT_STREQ(psx_debug_json_escape(dst, c.src), c.want) << c.src;
    EXPECT_STREQ(psx_debug_json_escape(dst, nullptr), "");
    // 600 quotes: 511 whole escapes fit in 1023 bytes, never half of one.
    std::string quotes(600, '"');
    // Each quote becomes two characters, so 511 pairs take 1022 bytes and one byte stays unused
    // besides the terminator.
    psx_debug_json_escape(dst, quotes.c_str());
    EXPECT_EQ(std::strlen(dst), 1022u);
    EXPECT_EQ(dst[1021], '"');
}

TEST(DebugRequest, AppenderAddsWholeRecordsOnly) {
    char buf[16];
    size_t pos = 0;
    EXPECT_EQ(psx_debug_buf_add(buf, sizeof buf, &pos, 2, "{\"a\":%d}", 1), 1);
    // The first record is 7 characters and this one 8: with the terminator they would fill all 16
    // bytes, leaving nothing of the 2 kept for the tail.
    EXPECT_EQ(psx_debug_buf_add(buf, sizeof buf, &pos, 2, ",{\"a\":%d}", 2), 0);  // would eat the tail's room
    EXPECT_STREQ(buf, "{\"a\":1}");
    EXPECT_EQ(psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]"), 1);
    EXPECT_STREQ(buf, "{\"a\":1}]");

    char words[40];
    size_t wpos = 0;
    const uint32_t w[3] = {1, 2, 3};
    psx_debug_json_hex_words(words, sizeof words, &wpos, w, 3);
    // Each quoted word takes 12 characters, so two with their comma and brackets make 27. A third
    // would need 40 plus the terminator, one more than the buffer has.
    EXPECT_STREQ(words, "[\"0x00000001\",\"0x00000002\"]");
    EXPECT_EQ(wpos, 27u);
}

TEST(DebugTable, NamesInOrderAndUnbuiltRowsSayNotAvailable) {
    size_t n = 0;
    while (g_psx_debug_commands[n].name) n++;
    ASSERT_EQ(n, 249u);
    struct Anchor {
        size_t row;
        const char *name;
    } anchors[] = {{0, "lockstep"},       {2, "ping"},           {15, "frame"},         {21, "read_ram"},
                   {22, "dump_ram"},      {42, "synth_recurse"}, {170, "pause"},        {248, "overlay_rescan"}};
    // Row positions are pinned as well as names: inserting or moving a command shifts the rows
    // after it and fails here.
    for (const Anchor &a : anchors) EXPECT_STREQ(g_psx_debug_commands[a.row].name, a.name) << a.row;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            EXPECT_STRNE(g_psx_debug_commands[i].name, g_psx_debug_commands[j].name);
    EXPECT_EQ(g_psx_debug_commands[21].handler, g_psx_debug_commands[22].handler);
    // An unbuilt row, while one is left.
    for (size_t i = 0; i < n; i++) {
        // A null handler marks a row as unbuilt. Only the first one is run, and once none is left
        // the loop checks nothing.
        if (g_psx_debug_commands[i].handler) continue;
        const std::string name = g_psx_debug_commands[i].name;
        EXPECT_EQ(run("{\"cmd\":\"" + name + "\",\"id\":5}"),
                  "{\"id\":5,\"ok\":false,\"error\":\"not available: " + name + " is not built yet\"}\n");
        break;
    }
}

TEST(DebugRequest, LookupUnknownEmptyBareAndHugeId) {
    EXPECT_EQ(run(R"({"cmd":"nope","id":7})"), "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(""), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    // A bare word works as a command without JSON; the trailing blank and carriage return are
    // dropped, and the missing id becomes 0.
    EXPECT_EQ(run("frame \r"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"frame","id":99999999999})"), "{\"id\":2147483647,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"frame","id":"12"})"), "{\"id\":12,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"synth_recurse","id":1})"), "");
}

TEST(DebugReply, TooLargeAnswersAnErrorInsteadOfCutJson) {
    psx_debug_set_reply_cap(65536);
    // 40000 bytes read: 80000 hex digits do not fit in 64 KiB.
    EXPECT_EQ(run(R"({"cmd":"read_ram","id":3,"addr":"0x80000000","len":40000})"),
              "{\"id\":3,\"ok\":false,\"error\":\"reply too large\"}\n");
    const std::string small = run(R"({"cmd":"read_ram","id":4,"addr":"0x80000000","len":2})");
    EXPECT_EQ(small, "{\"id\":4,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2,\"hex\":\"0000\"}\n");
    // The cap would otherwise still hold for later tests in the same process.
    psx_debug_set_reply_cap(0);
}

}  // namespace
