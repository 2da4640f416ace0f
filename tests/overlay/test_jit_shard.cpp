// The JIT's shard files: the writers' format and folder, the reload's checks
// (a refused file registers nothing and stays on disk), the order files are
// read in, and a reloaded function running with the interpreter's results.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/overlay/jit_shard_util.h"
#include "tests/support/file_faults.h"

namespace overlay_test {
namespace {

// The fixture's first function as a record: addiu v0, a0, 1; jr ra; nop.
const std::vector<uint32_t> kLeafWords = {addiu(v0, a0, 1), jr(ra), nop()};

class JitShard : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        file_faults::reset();
        g_psx_jit_tier_enabled = 1;
        g_psx_jit_async = 0;
        init();
    }
    void TearDown() override {
        file_faults::reset();
        OverlayTest::TearDown();
    }

    std::string put(const std::string &name, const std::string &bytes) {
        const std::string d = shard_dir();
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        const std::string path = d + "/" + name;
        spit(path, bytes);
        return path;
    }

    struct Counts {
        uint32_t seen, hdrbad, deserfail, reloaded, registered;
    };
    static Counts counts() {
        return {psx_jit_stat_reload_seen(), psx_jit_stat_reload_hdrbad(), psx_jit_stat_reload_deserfail(),
                psx_jit_stat_reloaded(), psx_jit_stat_shards_registered()};
    }
};

TEST_F(JitShard, FolderAndNameFollowTheLibrariesBuildIdentity) {
    EXPECT_EQ(shard_dir(), root + "/game/sljit/linux-x64/" + psx_overlay_cg_dir_name());
    EXPECT_EQ(std::string(psx_overlay_cg_dir_name()).rfind("cg4_", 0), 0u);
    // A buffer too small for the whole path gives nothing.
    char small[16];
    EXPECT_EQ(psx_jit_shard_dir(small, (int)sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(JitShard, DirectWriterPutsTheRecordUnderAHeader) {
    ASSERT_FALSE(exists(shard_dir()));  // made on the first write, each folder in turn
    const ShardFile s = ShardFile::of(kFn, kLeafWords);
    const std::string blob = s.bytes().substr(32);
    psx_jit_shard_persist(kFn, kFn, 12, blob.data(), (uint32_t)blob.size());
    EXPECT_EQ(psx_jit_persist_last_result(), 6);
    EXPECT_EQ(psx_jit_stat_persist_writes(), 1u);
    // The CRC is RAM's over the covered range, which holds these words.
    EXPECT_EQ(shard_names(), std::vector<std::string>{s.name()});
    EXPECT_EQ(slurp(shard_dir() + "/" + s.name()), s.bytes());
    EXPECT_EQ(std::string(psx_overlay_last_message()),
              "sljit shard persisted 00130000_" + s.name().substr(9, 8) + " [28 bytes]");

    struct Row {
        const char *what;
        uint32_t persist, start, len;
        bool blob;
        int want;
    } rows[] = {
        {"persistence off", 0, kFn, 12, true, 1},
        {"no record", 1, kFn, 12, false, 2},
        {"empty range", 1, kFn, 0, true, 3},
        {"range past RAM", 1, 0x801FFFFCu, 8, true, 3},
    };
    for (const Row &r : rows) {
        g_psx_jit_persist = r.persist;
        psx_jit_shard_persist(kFn, r.start, r.len, r.blob ? blob.data() : nullptr, (uint32_t)blob.size());
        EXPECT_EQ(psx_jit_persist_last_result(), r.want) << r.what;
    }
    EXPECT_EQ(psx_jit_stat_persist_calls(), 5u);
    EXPECT_EQ(psx_jit_stat_persist_writes(), 1u);
    EXPECT_EQ(shard_names().size(), 1u);
}

TEST_F(JitShard, WorkersWriterReplacesWholeAndRaisesTheFlag) {
    const ShardFile s = ShardFile::of(kFn, kLeafWords);
    const std::string blob = s.bytes().substr(32);
    g_psx_jit_shards_ready.store(0);
    psx_jit_shard_persist_atomic(kFn, kFn, 12, s.crc, blob.data(), (uint32_t)blob.size());
    EXPECT_EQ(slurp(shard_dir() + "/" + s.name()), s.bytes());
    EXPECT_EQ(g_psx_jit_shards_ready.exchange(0), 1u);

    // A failed rename keeps the old file whole, leaves no temporary file and
    // raises nothing; the same holds for the direct writer.
    ShardFile t = s;
    t.flags = 0;
    const std::string other = t.bytes().substr(32);
    file_faults::fail_rename = 1;
    psx_jit_shard_persist_atomic(kFn, kFn, 12, s.crc, other.data(), (uint32_t)other.size());
    EXPECT_EQ(g_psx_jit_shards_ready.load(), 0u);
    file_faults::fail_rename = 1;
    psx_jit_shard_persist(kFn, kFn, 12, other.data(), (uint32_t)other.size());
    EXPECT_EQ(psx_jit_persist_last_result(), 5);
    EXPECT_EQ(psx_jit_stat_persist_writes(), 1u);
    EXPECT_EQ(slurp(shard_dir() + "/" + s.name()), s.bytes());
    EXPECT_EQ(shard_names(), std::vector<std::string>{s.name()});

    // Persistence off, no record, an empty range: nothing written.
    g_psx_jit_persist = 0;
    psx_jit_shard_persist_atomic(kFn2, kFn2, 12, 1, blob.data(), (uint32_t)blob.size());
    g_psx_jit_persist = 1;
    psx_jit_shard_persist_atomic(kFn2, kFn2, 12, 1, nullptr, 28);
    psx_jit_shard_persist_atomic(kFn2, kFn2, 0, 1, blob.data(), (uint32_t)blob.size());
    EXPECT_EQ(shard_names().size(), 1u);
}

TEST_F(JitShard, ReloadedFunctionRunsWithTheInterpretersResults) {
    const ShardFile s = ShardFile::of(kFn, kLeafWords);
    put(s.name(), s.bytes());
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reloaded(), 1u);
    EXPECT_EQ(psx_jit_stat_shards_registered(), 1u);
    EXPECT_STREQ(psx_overlay_last_message(), "sljit cache: reloaded 1 shard(s)");
    const OverlayCandidate &c = at(kFn);
    EXPECT_EQ(c.dll, -1);
    EXPECT_EQ(c.crc, s.crc);
    EXPECT_EQ(c.range_start[0], kPage);
    EXPECT_EQ(c.range_len[0], 12u);
    // Shadowed against the interpreter (the live tier), then native.
    g_psx_jit_live = 1;
    for (uint32_t i = 0; i < 40; i++) {
        ctx.gpr[a0] = 100 + i;
        ASSERT_EQ(call(kFn), 1);
        EXPECT_EQ(ctx.gpr[v0], 101 + i);
        EXPECT_EQ(ctx.pc, kHostRet);
    }
    uint64_t shadows = 0, divergences = 0;
    psx_overlay_shadow_stats(&shadows, &divergences, nullptr, nullptr);
    EXPECT_EQ(shadows, 32u);
    EXPECT_EQ(divergences, 0u);
    // Loaded once: a second reload registers nothing.
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reloaded(), 1u);
    EXPECT_EQ(psx_jit_stat_reload_seen(), 2u);
    // Bytes that changed leave the shard stale: the interpreter runs.
    psx_mem_write32(kFn, addiu(v0, a0, 2));
    EXPECT_EQ(call(kFn), 0);
    EXPECT_EQ(at(kFn).state, 1);
}

// Every check of the reload, one file at a time: what each file counts as,
// and that a refused one registers nothing and stays on disk.
TEST_F(JitShard, BadShardTable) {
    enum Want { kRegistered, kBadHeader, kDeserFail };
    struct Row {
        const char *what;
        void (*spoil)(ShardFile &);
        Want want;
    } rows[] = {
        {"whole", [](ShardFile &) {}, kRegistered},
        {"record from another segment", [](ShardFile &s) { s.rec_addr = 0xA0130000u; }, kRegistered},
        {"magic", [](ShardFile &s) { s.magic = 0x534A4C54u; }, kBadHeader},
        {"version 2", [](ShardFile &s) { s.version = 2; }, kBadHeader},
        {"version 4", [](ShardFile &s) { s.version = 4; }, kBadHeader},
        {"flag 0", [](ShardFile &s) { s.flag = 0; }, kBadHeader},
        {"blob length one word long", [](ShardFile &s) { s.blob_len += 4; }, kBadHeader},
        {"blob length wrapping", [](ShardFile &s) { s.length = 0xFFFFFFF0u; s.blob_len = 0; }, kBadHeader},
        {"address beyond RAM",
         [](ShardFile &s) { s.address = s.start = 0x200000u; },
         kDeserFail},
        {"start not the address", [](ShardFile &s) { s.start += 4; }, kDeserFail},
        {"length not whole words",
         [](ShardFile &s) { s.length = 10; s.blob_len = 26; },
         kDeserFail},
        {"length of one word",
         [](ShardFile &s) { s.length = 4; s.blob_len = 20; },
         kDeserFail},
        {"length past 8192",
         [](ShardFile &s) { s.length = 8196; s.blob_len = 8212; },
         kDeserFail},
        {"range past the end of RAM",
         [](ShardFile &s) { s.address = s.start = 0x1FFFFCu; },
         kDeserFail},
        {"tag", [](ShardFile &s) { s.tag = "JREX"; }, kDeserFail},
        {"record address", [](ShardFile &s) { s.rec_addr += 4; }, kDeserFail},
        {"count", [](ShardFile &s) { s.n = 2; }, kDeserFail},
        {"CRC", [](ShardFile &s) { s.crc ^= 1; }, kDeserFail},
        {"words the translator declines",
         [](ShardFile &s) { s = ShardFile::of(kFn, {0x0000000Cu /* syscall */, jr(ra), nop()}); },
         kDeserFail},
        {"an earlier return than the count",
         [](ShardFile &s) { s = ShardFile::of(kFn, {jr(ra), nop(), nop()}); },
         kDeserFail},
        {"no return",
         [](ShardFile &s) { s = ShardFile::of(kFn, {nop(), nop(), nop()}); },
         kDeserFail},
    };
    uint32_t row = 0;
    for (const Row &r : rows) {
        ShardFile s = ShardFile::of(kFn, kLeafWords);
        r.spoil(s);
        const Counts before = counts();
        const uint32_t cands = g_psx_overlay_candidate_count;
        char name[32];
        std::snprintf(name, sizeof name, "00130000_%08X.sljit", row++);  // a registered name is not read again
        const std::string path = put(name, s.bytes());
        psx_jit_shard_reload_all();
        const Counts after = counts();
        EXPECT_EQ(after.seen - before.seen, 1u) << r.what;
        EXPECT_EQ(after.hdrbad - before.hdrbad, r.want == kBadHeader ? 1u : 0u) << r.what;
        EXPECT_EQ(after.deserfail - before.deserfail, r.want == kDeserFail ? 1u : 0u) << r.what;
        EXPECT_EQ(after.reloaded - before.reloaded, r.want == kRegistered ? 1u : 0u) << r.what;
        EXPECT_EQ(g_psx_overlay_candidate_count - cands, r.want == kRegistered ? 1u : 0u) << r.what;
        EXPECT_EQ(slurp(path), s.bytes()) << r.what;  // stays on disk
        std::remove(path.c_str());
    }
}

TEST_F(JitShard, TruncatedAtEveryLengthIsABadHeader) {
    const std::string whole = ShardFile::of(kFn, kLeafWords).bytes();
    for (size_t len = 0; len < whole.size(); len++) {
        const Counts before = counts();
        const std::string path = put("00130000_00000001.sljit", whole.substr(0, len));
        psx_jit_shard_reload_all();
        const Counts after = counts();
        EXPECT_EQ(after.hdrbad - before.hdrbad, 1u) << len;
        EXPECT_EQ(after.deserfail, before.deserfail) << len;
        EXPECT_EQ(after.reloaded, 0u) << len;
        EXPECT_EQ(slurp(path).size(), len);
    }
    EXPECT_LT(psx_overlay_lookup(kPage), 0);
    // Whole at last, the same file registers.
    put("00130000_00000001.sljit", whole);
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reloaded(), 1u);
}

TEST_F(JitShard, OnlyShardNamesAreReadAndNothingBlocks) {
    const ShardFile s = ShardFile::of(kFn, kLeafWords);
    const std::string d = shard_dir();
    ASSERT_EQ(std::system(("mkdir -p '" + d + "/0013FF00_00000000.sljit'").c_str()), 0);  // a folder
    ASSERT_EQ(mkfifo((d + "/0013FE00_00000000.sljit").c_str(), 0600), 0);              // would block a read
    ASSERT_EQ(symlink((d + "/x").c_str(), (d + "/0013FD00_00000000.sljit").c_str()), 0);
    put("00130000_0000000a.sljit", s.bytes());  // lower-case hex: not a name the writers give
    put("00130000_0000000.sljit", s.bytes());
    put("00130000_00000000.sljit.tmp", s.bytes());
    put("x", s.bytes());
    psx_jit_shard_reload_all();
    const Counts c = counts();
    EXPECT_EQ(c.seen, 3u);  // the three odd entries with a shard's name, skipped unread
    EXPECT_EQ(c.hdrbad + c.deserfail + c.reloaded, 0u);
}

// Files are read in sorted order, so of two shards for one address the one
// whose name sorts later is registered last and found first.
TEST_F(JitShard, ReadInSortedOrderSoTheLaterNameWins) {
    const ShardFile first = ShardFile::of(kFn, kLeafWords);
    const ShardFile second = ShardFile::of(kFn, {addiu(v0, a0, 3), jr(ra), nop()});
    // Written in reverse, so that directory order alone would differ.
    put("00130000_00000002.sljit", second.bytes());
    put("00130000_00000001.sljit", first.bytes());
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reloaded(), 2u);
    const OverlayCandidate &c = at(kFn);
    EXPECT_EQ(c.crc, second.crc);
    ASSERT_GE(c.chain, 0);
    EXPECT_EQ(cand(c.chain).crc, first.crc);
}

// The list of loaded names holds 8192: past it, files wait for a later run
// instead of being translated and registered again at every reload.
TEST_F(JitShard, MoreFilesThanTheNameListHolds) {
    constexpr uint32_t kFiles = 8192 + 5;
    for (uint32_t i = 0; i < kFiles; i++) {
        const ShardFile s = ShardFile::of(0x80100000u + 8 * i, {jr(ra), addiu(v0, zero, (int32_t)(i & 0x7FFF))});
        put(s.name(), s.bytes());
    }
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reload_seen(), kFiles);
    EXPECT_EQ(psx_jit_stat_reloaded(), 8192u);
    EXPECT_EQ(psx_jit_stat_shards_registered(), 8192u);
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reload_seen(), 2 * kFiles);
    EXPECT_EQ(psx_jit_stat_reloaded(), 8192u);
    EXPECT_EQ(psx_jit_stat_shards_registered(), 8192u);
    EXPECT_EQ(psx_jit_stat_reload_hdrbad() + psx_jit_stat_reload_deserfail(), 0u);
    // The sorted names' first 8192 are the ones registered.
    EXPECT_GE(psx_overlay_lookup(0x100000u + 8 * 8191), 0);
    EXPECT_LT(psx_overlay_lookup(0x100000u + 8 * 8192), 0);
}

// The debug port's compile: over the whole RAM, registered, its shard
// written directly.
TEST_F(JitShard, TryCompileRegistersAndWrites) {
    JitCompileResult res{};
    psx_jit_try_compile(kFn, &res);
    ASSERT_NE(res.code, nullptr);
    EXPECT_EQ(res.covered_start, kPage);
    EXPECT_EQ(res.covered_len, 12u);
    EXPECT_EQ(res.insn_count, 3u);
    EXPECT_EQ(res.blob, nullptr);
    EXPECT_EQ(at(kFn).dll, -1);
    const ShardFile s = ShardFile::of(kFn, kLeafWords);
    ASSERT_EQ(shard_names(), std::vector<std::string>{s.name()});
    // Header and record as made by hand, the flags word (the mode at compile
    // time) aside.
    const std::string got = slurp(shard_dir() + "/" + s.name()), want = s.bytes();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, 44), want.substr(0, 44));
    EXPECT_EQ(got.substr(48), want.substr(48));
    // A function the translator declines: nothing.
    guest::poke(kFn2, {0x0000000Cu, jr(ra), nop()});
    JitCompileResult none{};
    psx_jit_try_compile(kFn2, &none);
    EXPECT_EQ(none.code, nullptr);
    EXPECT_EQ(none.insn_count, 0u);
    EXPECT_EQ(shard_names().size(), 1u);
}

}  // namespace
}  // namespace overlay_test
