// The overlay compiler's reader of "overlay_captures.json": a good file,
// each bad run left out with its message, and whole files refused.
#include <gtest/gtest.h>

#include <string>

#include "recompiler/captures.h"

namespace {

// One run object; pieces replace the defaults by key.
struct RunText {
    // Each field holds raw JSON text, quotes included, so a row can change a value's type (a bare
    // 2, null) as well as the value itself.
    std::string schema = "\"corvane overlay capture v2\"";
    std::string load = "\"0x80100000\"";
    std::string size = "4096";
    // A replacement must bring its own quotes; only an empty string selects the default page.
    std::string b64;  // default: one page of zeros
    std::string executed = "[\"0x80100004\"]";
    std::string entries = "[\"0x80100000\"]";
    std::string seeds = "[\"0x80100000\"]";
    std::string text() const {
        std::string b = b64;
        if (b.empty()) {
            // 1365 groups of four give 4095 zero bytes and the "AA==" tail gives one more: 4096,
            // matching the default size.
            for (int i = 0; i < 1365; i++) b += "AAAA";
            b += "AA==";
            b = "\"" + b + "\"";
        }
        return "{\"schema\": " + schema + ", \"load_addr\": " + load + ", \"size\": " + size +
               ", \"bytes_b64\": " + b + ", \"executed_pcs\": " + executed + ", \"dispatch_entry_pcs\": " + entries +
               ", \"function_entry_pcs\": [], \"seeds\": " + seeds + "}";
    }
};

}  // namespace

TEST(OverlayCompilerCaptures, GoodFileGivesRunsWithPhysicalAddresses) {
    RunText a, b;
    // 0x1FF000 + 4096 is 0x200000, exactly the end of the 2 MB RAM, so a run may touch the end
    // without passing it.
    b.load = "\"0x001FF000\"";  // the last page, physical form
    // The same RAM through the KSEG1 and KSEG0 mirrors: both lose their segment bits. The higher
    // address comes first because the reader must keep the file's order, not sort.
    b.executed = "[\"0xA01FFFFC\", \"0x801FF000\"]";
    // Empty lists are valid, and needed here: the default pcs at 0x80100000 lie outside this page.
    b.entries = b.seeds = "[]";
    const std::string text = "[\n" + a.text() + ",\n" + b.text() + "\n]\n";
    recomp::CaptureFile f;
    std::string why;
    ASSERT_TRUE(recomp::parse_captures(text.data(), text.size(), &f, &why)) << why;
    EXPECT_TRUE(f.skipped.empty());
    ASSERT_EQ(f.runs.size(), 2u);
    EXPECT_EQ(f.runs[0].load_addr, 0x100000u);
    EXPECT_EQ(f.runs[0].bytes.size(), 4096u);
    EXPECT_EQ(f.runs[0].executed, std::vector<uint32_t>{0x100004u});
    EXPECT_EQ(f.runs[0].seeds, std::vector<uint32_t>{0x100000u});
    EXPECT_EQ(f.runs[1].load_addr, 0x1FF000u);
    EXPECT_EQ(f.runs[1].executed, (std::vector<uint32_t>{0x1FFFFCu, 0x1FF000u}));
}

TEST(OverlayCompilerCaptures, BadRunsAreLeftOutByName) {
    struct Row {
        const char *what;
        RunText run;
        const char *message;
    };
    std::vector<Row> rows;
    // Each row starts from a good run and changes only what it names, so the expected message can
    // be compared whole.
    auto add = [&](const char *what, auto change, const char *message) {
        RunText r;
        change(r);
        rows.push_back({what, r, message});
    };
    // Runs count from 0 and the bad one is placed second, hence "run 1". The address is added to a
    // message only once it has been accepted as a RAM address.
    add("schema", [](RunText &r) { r.schema = "\"corvane overlay capture v1\""; }, "run 1: another schema; skipped");
    add("schema type", [](RunText &r) { r.schema = "2"; }, "run 1: another schema; skipped");
    // These short strings would also miss the size of 4096; the message shows that bad base64 is
    // reported first.
    add("base64 character", [](RunText &r) { r.b64 = "\"AA*A\""; }, "run 1 (0x80100000): bad base64; skipped");
    add("base64 length", [](RunText &r) { r.b64 = "\"AAA\""; }, "run 1 (0x80100000): bad base64; skipped");
    // Eight characters, so the length is a multiple of four and only the place of the padding is
    // wrong.
    add("padding inside", [](RunText &r) { r.b64 = "\"AA==AAAA\""; }, "run 1 (0x80100000): bad base64; skipped");
    add("size not decoded length", [](RunText &r) { r.size = "8192"; },
        "run 1 (0x80100000): \"size\" is not the decoded length; skipped");
    // 4095 differs from the 4096 decoded bytes too, yet the page multiple is what gets reported.
    add("size not pages", [](RunText &r) { r.size = "4095"; },
        "run 1 (0x80100000): \"size\" is not a multiple of 4096; skipped");
    add("size negative", [](RunText &r) { r.size = "-4096"; }, "run 1 (0x80100000): \"size\" is not a count; skipped");
    // Zero divides evenly by 4096 but is still refused, with the same message.
    add("size zero", [](RunText &r) { r.size = "0"; },
        "run 1 (0x80100000): \"size\" is not a multiple of 4096; skipped");
    add("not aligned", [](RunText &r) { r.load = "\"0x80100800\""; },
        "run 1 (0x80100800): load address not page-aligned; skipped");
    add("past RAM", [](RunText &r) { r.load = "\"0x80200000\""; }, "run 1: load address outside RAM; skipped");
    add("I/O segment", [](RunText &r) { r.load = "\"0x1F801000\""; }, "run 1: load address outside RAM; skipped");
    // Masking off the segment bits would give 0x100000, a good RAM address, so the segment has to
    // be judged before the mask.
    add("KSEG2", [](RunText &r) { r.load = "\"0xC0100000\""; }, "run 1: load address outside RAM; skipped");
    add("not hex", [](RunText &r) { r.load = "\"0x8010zz00\""; }, "run 1: load address outside RAM; skipped");
    // 2148532224 is 0x80100000 in decimal: the right address, refused because it is a number and
    // not a hex string.
    add("number", [](RunText &r) { r.load = "2148532224"; }, "run 1: load address outside RAM; skipped");
    // The first page fits and the second would start at 0x200000. The data is still one page, so
    // this also shows the end of RAM reported ahead of the decoded length.
    add("end of RAM", [](RunText &r) {
        r.load = "\"0x801FF000\"";
        r.size = "8192";
        r.executed = r.entries = r.seeds = "[]";
    }, "run 1 (0x801FF000): the run passes the end of RAM; skipped");
    // The run covers 0x80100000 to 0x80100FFF; its end address is already outside.
    add("pc after run", [](RunText &r) { r.executed = "[\"0x80101000\"]"; },
        "run 1 (0x80100000): a pc of \"executed_pcs\" is not a word inside the run; skipped");
    add("pc before run", [](RunText &r) { r.seeds = "[\"0x800FFFFC\"]"; },
        "run 1 (0x80100000): a pc of \"seeds\" is not a word inside the run; skipped");
    add("pc unaligned", [](RunText &r) { r.entries = "[\"0x80100002\"]"; },
        "run 1 (0x80100000): a pc of \"dispatch_entry_pcs\" is not a word inside the run; skipped");
    add("pcs missing", [](RunText &r) { r.seeds = "null"; },
        "run 1 (0x80100000): \"seeds\" is not a list; skipped");
    // Physical 0x00040000 is the page that the first run of the loop below loads at 0x80040000.
    // Overlap is therefore found across address forms, and messages print the KSEG0 form.
    add("overlap", [](RunText &r) { r.load = "\"0x00040000\""; r.executed = r.entries = r.seeds = "[]"; },
        "run 1 (0x80040000): overlaps the run at 0x80040000; skipped");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RunText first;
        first.load = "\"0x80040000\"";
        first.executed = first.entries = first.seeds = "[]";
        RunText last;
        last.load = "\"0x80180000\"";
        last.executed = last.entries = last.seeds = "[]";
        // The bad run sits between two good ones, so the checks below also prove that reading goes
        // on after a skip.
        const std::string text = "[" + first.text() + ", " + row.run.text() + ", " + last.text() + "]";
        recomp::CaptureFile f;
        std::string why;
        // A skipped run does not fail the file: the call returns true and the reason goes to the
        // skipped list, not to why.
        ASSERT_TRUE(recomp::parse_captures(text.data(), text.size(), &f, &why)) << why;
        ASSERT_EQ(f.skipped.size(), 1u);
        EXPECT_EQ(f.skipped[0], row.message);
        // The good runs around it stay.
        ASSERT_EQ(f.runs.size(), 2u);
        EXPECT_EQ(f.runs[0].load_addr, 0x40000u);
        EXPECT_EQ(f.runs[1].load_addr, 0x180000u);
    }
    // Both padding forms decode to their lengths.
    RunText two;
    two.size = "8192";
    std::string b;
    // 2730 groups give 8190 bytes and "AAA=" gives two more: 8192. The one-byte "AA==" form is
    // covered by the default page.
    for (int i = 0; i < 2730; i++) b += "AAAA";
    two.b64 = "\"" + b + "AAA=\"";
    const std::string text = "[" + two.text() + "]";
    recomp::CaptureFile f;
    std::string why;
    ASSERT_TRUE(recomp::parse_captures(text.data(), text.size(), &f, &why));
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0].bytes.size(), 8192u);
}

TEST(OverlayCompilerCaptures, WholeFilesRefusedAtAByteOffset) {
    struct Row {
        std::string text;
        const char *why;
    };
    const Row rows[] = {
        {"", "byte offset 0: not JSON"},
        {"[{\"schema\": ", "byte offset 12: not JSON"},
        {"{\"runs\": []}", "byte offset 0: not a list of runs"},
        {"\xff\xfe[]", "byte offset 0: not JSON"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        recomp::CaptureFile f;
        std::string why;
        EXPECT_FALSE(recomp::parse_captures(r.text.data(), r.text.size(), &f, &why));
        EXPECT_EQ(why, r.why);
        EXPECT_TRUE(f.runs.empty());
    }
    // A 100 MB file is refused before it is parsed.
    const std::string big(100u << 20, ' ');
    recomp::CaptureFile f;
    std::string why;
    EXPECT_FALSE(recomp::parse_captures(big.data(), big.size(), &f, &why));
    // The offset is the limit, 64 MB (64 << 20), and the parentheses hold the size given. Spaces
    // alone are not JSON either, so this message shows the size being checked first.
    EXPECT_EQ(why, "byte offset 67108864: larger than any captures file (104857600 bytes)");
    // An empty list is a file with nothing to build.
    EXPECT_TRUE(recomp::parse_captures("[\n\n]\n", 5, &f, &why));
    EXPECT_TRUE(f.runs.empty());
}
