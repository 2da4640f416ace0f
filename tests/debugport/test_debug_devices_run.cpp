// Device commands asked through the execute seam after a guest program ran
// under the stand-in BIOS: one build of this file per program, translated
// and in the block runner. Every expected value follows from what the
// program does (testrom/bios/programs) and the device rules; every reply
// must parse.
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/bios_hook.h"
#include "core/function_entry.h"
#include "debugport/debug.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diagnostics/devtrace.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

using json = nlohmann::json;

namespace {

using namespace standin_run;

#ifdef STANDIN_INTERPRETED
#define TIER_TEST(name) TEST(DebugDevicesRun, name##Interpreted)
#else
#define TIER_TEST(name) TEST(DebugDevicesRun, name##Translated)
#endif

json ask(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    const std::string text(r, len);
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    EXPECT_NE(j.value("ok", false), false) << text;
    return j;
}

[[maybe_unused]] json ask_error(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    const std::string text(r, len);
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(j.value("ok", true), false) << text;
    return j;
}

// Powers the machine on at the reset vector with the program's image; the
// block runner takes the program's code in the interpreted build.
void power(CpuContext &ctx, const std::string &image) {
#ifdef STANDIN_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    power_on(ctx, image);
}

// Runs the program to its end; in the interpreted build its code must have
// run in the block runner.
void run(CpuContext &ctx) {
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
#ifdef STANDIN_INTERPRETED
    EXPECT_GT(g_psx_dirty_insns, 0u);
#endif
}

[[maybe_unused]] std::string hex_lower(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

[[maybe_unused]] std::string hex32(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

#ifdef DEVRUN_CDROM
// Where cdrom.S moves each sector (its SECTOR_BUF), as the DMA sees it.
constexpr uint32_t kSectorBuf = 0x00101000u;

// The three commands of the transcript, then set mode 0, set location
// 00:02:16, read, three sectors moved by DMA at single speed, pause.
TIER_TEST(CdromProgram) {
    CpuContext ctx{};
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir, &kit));
    const std::vector<uint8_t> iso = disc_kit::read_file(kit.iso);
    ASSERT_GE(iso.size(), 19u * 2048);
    power(ctx, rom("standin_cdrom"));
    psx_cdrom_reset(kit.cue.c_str());
    psx_cdrom_set_region("SCEE");
    psx_devtrace_set_armed(1);
    run(ctx);
    psx_devtrace_set_armed(0);
    disc_kit::remove_tree(dir);
    ASSERT_EQ(mb(STANDIN_MB_CD_DONE), (uint32_t)STANDIN_CDROM_DONE);

    // Newest first, every one run at once (each waited for its answers).
    struct Cmd {
        const char *cmd;
        std::vector<std::string> params;
    };
    const Cmd newest_first[] = {{"0x09", {}},     {"0x06", {}}, {"0x02", {"0x00", "0x02", "0x16"}},
                                {"0x0E", {"0x00"}}, {"0x19", {"0x20"}}, {"0x1A", {}}, {"0x01", {}}};
    const json h = ask(R"({"cmd":"cdrom_command_history","id":1})");
    EXPECT_EQ(h["total"], 7);
    ASSERT_EQ(h["entries"].size(), 7u);
    EXPECT_EQ(h["emitted"], 7);
    for (size_t i = 0; i < 7; i++) {
        const json &e = h["entries"][i];
        EXPECT_EQ(e["seq"], 6 - i) << i;
        EXPECT_EQ(e["kind"], "exec") << i;
        EXPECT_EQ(e["cmd"], newest_first[i].cmd) << i;
        EXPECT_EQ(e["param_count"], newest_first[i].params.size()) << i;
        EXPECT_EQ(e["params"], json(newest_first[i].params)) << i;
    }
    // The set location's target stays in the records after it.
    EXPECT_EQ(h["entries"][0]["seek_msf"], (json{0, 2, 16}));
    EXPECT_EQ(ask(R"({"cmd":"cdrom_command_history","id":1,"count":2})")["entries"][1]["cmd"], "0x06");

    // Oldest first: the same commands in the order the program gave them.
    const json t = ask(R"({"cmd":"cdrom_trace_dump","id":1,"count":65536})");
    EXPECT_EQ(t["oldest"], 0);
    EXPECT_EQ(t["emitted"], t["entries"].size());
    ASSERT_EQ(t["entries"].size(), t["total"].get<size_t>());
    std::vector<std::string> cmds;
    uint64_t prev = 0;
    for (size_t i = 0; i < t["entries"].size(); i++) {
        const json &e = t["entries"][i];
        if (i) {
            EXPECT_GT(e["seq"].get<uint64_t>(), prev) << i;
        }
        prev = e["seq"].get<uint64_t>();
        if (e["kind"] == "cmd") cmds.push_back(e["val"]);
    }
    EXPECT_EQ(cmds, (std::vector<std::string>{"0x00000001", "0x0000001A", "0x00000019", "0x0000000E",
                                              "0x00000002", "0x00000006", "0x00000009"}));

    const json st = ask(R"({"cmd":"cdrom_state","id":1})");
    EXPECT_EQ(st["has_disc"], 1);
    EXPECT_EQ(st["stat"], "0x02");  // paused: motor on, nothing read
    EXPECT_EQ(st["reading"], 0);
    EXPECT_EQ(st["mode"], "0x00");
    EXPECT_EQ(st["irq_flag"], "0x00");
    EXPECT_EQ(st["response_read"], st["response_count"]);
    EXPECT_EQ(st["last_sector"]["lba"], 18);
    EXPECT_EQ(st["last_sector"]["size"], 2048);

    // One DMA per sector, 512 words each into the buffer, oldest first. A
    // sector comes every 451,584 cycles and a frame lasts 263 lines of
    // 2,146 (564,398), so the first and the third start in different frames.
    const json all = ask(R"({"cmd":"dma_cdrom_history","id":1})");
    EXPECT_EQ(all["total"], 3);
    ASSERT_EQ(all["entries"].size(), 3u);
    std::vector<uint32_t> frames;
    for (size_t i = 0; i < 3; i++) {
        const json &e = all["entries"][i];
        EXPECT_EQ(e["seq"], i);
        EXPECT_EQ(e["lba"], 16 + (int)i);
        EXPECT_EQ(e["start_addr"], hex32(kSectorBuf));
        EXPECT_EQ(e["final_addr"], hex32(kSectorBuf + 2048));
        EXPECT_EQ(e["requested_words"], 512);
        EXPECT_EQ(e["moved_words"], 512);
        EXPECT_EQ(e["completed"], 1);
        uint32_t w0;
        std::memcpy(&w0, iso.data() + (16 + i) * 2048, 4);
        EXPECT_EQ(e["first_words"][0], hex32(w0)) << i;
        frames.push_back(e["frame_start"].get<uint32_t>());
    }
    EXPECT_NE(frames[0], frames[2]);
    for (uint32_t f : {frames[0], frames[2]}) {
        const std::string line = R"({"cmd":"dma_cdrom_history","id":1,"frame_lo":)" + std::to_string(f) +
                                 ",\"frame_hi\":" + std::to_string(f) + "}";
        const json one = ask(line);
        size_t want = 0;
        for (uint32_t g : frames) want += g == f;
        ASSERT_EQ(one["entries"].size(), want) << line;
        EXPECT_EQ(one["emitted"], want) << line;
        for (const json &e : one["entries"]) EXPECT_EQ(e["frame_start"], f) << line;
    }
    EXPECT_EQ(ask(R"({"cmd":"dma_cdrom_history","id":1,"count":1,"newest":1})")["entries"][0]["lba"], 18);

    // The read log keeps the set location's target per transfer.
    struct Tail {
        const char *line;
        int count;
    } tails[] = {
        {R"({"cmd":"cd_read_log","id":1,"tail":50})", 3},
        {R"({"cmd":"cd_read_log","id":1})", 3},
        {R"({"cmd":"cd_read_log","id":1,"tail":2})", 2},
    };
    for (const Tail &c : tails) {
        const json j = ask(c.line);
        EXPECT_EQ(j["total"], 3) << c.line;
        EXPECT_EQ(j["count"], c.count) << c.line;
        ASSERT_EQ(j["entries"].size(), (size_t)c.count) << c.line;
        for (const json &e : j["entries"]) {
            EXPECT_EQ(e["lba"], 16) << c.line;
            EXPECT_EQ(e["dest"], hex32(kSectorBuf)) << c.line;
            EXPECT_EQ(e["size"], 2048) << c.line;
        }
    }

    // Sectors newest first; the lba filter; the last sector's bytes.
    const json sh = ask(R"({"cmd":"cdrom_sector_history","id":1})");
    ASSERT_EQ(sh["entries"].size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        const json &e = sh["entries"][i];
        EXPECT_EQ(e["lba"], 18 - (int)i);
        EXPECT_EQ(e["data_delivered"], 1);
        const std::string hex = e["hex"];
        EXPECT_EQ(hex.substr(0, 16), hex_lower(iso.data() + (18 - i) * 2048, 8)) << i;
    }
    const json s17 = ask(R"({"cmd":"cdrom_sector_history","id":1,"lba":"0x11"})");
    ASSERT_EQ(s17["entries"].size(), 1u);
    EXPECT_EQ(s17["entries"][0]["lba"], 17);
    const json dump = ask(R"({"cmd":"cdrom_sector_dump","id":1,"offset":8,"len":16})");
    EXPECT_EQ(dump["last"]["lba"], 18);
    EXPECT_EQ(dump["offset"], 8);
    EXPECT_EQ(dump["len"], 16);
    EXPECT_EQ(dump["hex"], hex_lower(iso.data() + 18 * 2048 + 8, 16));

    // Channel 3 started and completed once per sector, oldest first.
    const json dt = ask(R"({"cmd":"dma_trace_dump","id":1,"count":16384})");
    std::vector<std::string> kinds;
    for (const json &e : dt["entries"]) {
        if (e["ch"] != 3 || e["kind"] == "write") continue;
        kinds.push_back(e["kind"]);
        if (e["kind"] == "start") {
            EXPECT_EQ(e["words"], 512);
            EXPECT_EQ(e["madr"], hex32(kSectorBuf));
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"start", "complete", "start", "complete", "start", "complete"}));

    // One burst: the three sectors at the drive's own speed.
    const json bu = ask(R"({"cmd":"cdrom_bursts","id":1,"count":0})");
    EXPECT_EQ(bu["total"], 1);
    ASSERT_EQ(bu["bursts"].size(), 1u);
    const json &b = bu["bursts"][0];
    EXPECT_EQ(b["sectors"], 3);
    EXPECT_EQ(b["divisor"], 1);
    EXPECT_EQ(b["frames"], b["end_frame"].get<uint32_t>() - b["start_frame"].get<uint32_t>() + 1);
    // Each sector is delivered before its transfer starts, and the first and
    // the last lie two sector periods apart: more than a frame.
    EXPECT_LE(b["start_frame"].get<uint32_t>(), frames[0]);
    EXPECT_LE(b["end_frame"].get<uint32_t>(), frames[2]);
    EXPECT_GT(b["end_frame"].get<uint32_t>(), b["start_frame"].get<uint32_t>());

    // Every response raised line 2 with its type, masked or not: get status
    // 3, get ID 3 and 2, test 3, set mode 3, set location 3, read 3 and
    // three data-ready 1s, pause 3 and 2. VBlanks came in between.
    const json dv = ask(R"({"cmd":"devtrace_dump","id":1,"src":2})");
    const unsigned types[] = {3, 3, 2, 3, 3, 3, 3, 1, 1, 1, 3, 2};
    ASSERT_EQ(dv["events"].size(), 12u);
    EXPECT_EQ(dv["emitted"], 12);
    for (size_t i = 0; i < 12; i++) {
        EXPECT_EQ(dv["events"][i]["src"], "cdrom") << i;
        EXPECT_EQ(dv["events"][i]["srcn"], 2) << i;
        EXPECT_EQ(dv["events"][i]["detail"], types[i]) << i;
    }
    const json dall = ask(R"({"cmd":"devtrace_dump","id":1})");
    EXPECT_GT(dall["emitted"].get<unsigned>(), 12u);
    EXPECT_EQ(dall["count"], dall["total"]);

    // The three deliveries of the read count as data-ready firings.
    EXPECT_EQ(ask(R"({"cmd":"fmv_state","id":1})")["cd_dataready_fires"], 3);
}
#endif

#ifdef DEVRUN_GPU_SCENE
// gpu_scene sends 44 words: five environment commands, a fill, four flat
// quads and two shaded ones, all within the frame the program ends in.
TIER_TEST(GpuSceneProgram) {
    CpuContext ctx{};
    power(ctx, rom("standin_gpu_scene"));
    EXPECT_EQ(ask(R"({"cmd":"capture_quads","id":1})")["ok"], true);
    run(ctx);
    ASSERT_EQ(mb(STANDIN_MB_GPU_DONE), (uint32_t)STANDIN_GPU_SCENE_DONE);

    // The capture holds the two shaded quads of the strip, as sent.
    const json q = ask(R"({"cmd":"get_quads","id":1})");
    ASSERT_EQ(q["count"], 2);
    ASSERT_EQ(q["quads"].size(), 2u);
    EXPECT_EQ(q["quads"][0]["v"], (json{0, 20, 16, 20, 0, 22, 16, 22}));
    EXPECT_EQ(q["quads"][0]["c"], (json{"0x004000", "0x00407C", "0x004000", "0x00407C"}));
    EXPECT_EQ(q["quads"][1]["v"], (json{16, 20, 32, 20, 16, 22, 32, 22}));
    EXPECT_EQ(q["quads"][1]["c"], (json{"0x00407C", "0x0040F8", "0x00407C", "0x0040F8"}));
    const uint32_t frame = (uint32_t)g_psx_frame_count;

    const json ops = ask(R"({"cmd":"gpu_opcodes","id":1})");
    EXPECT_EQ(ops["opcodes"], (json{{"0x02", 1}, {"0x2A", 4}, {"0x38", 2}, {"0xE1", 1}, {"0xE3", 1}, {"0xE4", 1},
                                    {"0xE5", 1}, {"0xE6", 1}}));
    size_t len = 0;
    const std::string text(psx_debug_execute(R"({"cmd":"gpu_opcodes","id":1})", &len));
    const char *order[] = {"\"0x02\"", "\"0x2A\"", "\"0x38\"", "\"0xE1\"", "\"0xE3\"", "\"0xE4\"", "\"0xE5\"", "\"0xE6\""};
    for (size_t i = 1; i < 8; i++) EXPECT_LT(text.find(order[i - 1]), text.find(order[i])) << order[i];

    const json rs = ask(R"({"cmd":"gpu_ring_stats","id":1})");
    EXPECT_EQ(rs["total"], 12);
    EXPECT_EQ(rs["oldest_frame"], frame);
    EXPECT_EQ(rs["newest_frame"], frame);

    const json fd = ask(R"({"cmd":"gpu_frame_dump","id":1,"frame":)" + std::to_string(frame) + "}");
    EXPECT_EQ(fd["frame"], frame);
    ASSERT_EQ(fd["count"], 12);
    ASSERT_EQ(fd["entries"].size(), 12u);
    const char *ops_in_order[] = {"0xE3", "0xE4", "0xE5", "0xE6", "0xE1", "0x02",
                                  "0x2A", "0x2A", "0x2A", "0x2A", "0x38", "0x38"};
    const unsigned words[] = {1, 1, 1, 1, 1, 3, 5, 5, 5, 5, 8, 8};
    for (size_t i = 0; i < 12; i++) {
        const json &e = fd["entries"][i];
        EXPECT_EQ(e["op"], ops_in_order[i]) << i;
        EXPECT_EQ(e["n"], words[i]) << i;
        EXPECT_EQ(e["w"].size(), words[i]) << i;
    }
    EXPECT_EQ(fd["entries"][4]["w"], (json{"0xE1000000"}));
    EXPECT_EQ(fd["entries"][5]["w"], (json{"0x02F850A0", "0x00000000", "0x00200040"}));
    EXPECT_EQ(fd["entries"][7]["w"], (json{"0x2A40A050", "0x00000008", "0x00000010", "0x00080008", "0x00080010"}));
    EXPECT_EQ(fd["entries"][11]["w"][7], "0x00160020");
    // A frame with nothing drawn, and none given.
    const json none = ask(R"({"cmd":"gpu_frame_dump","id":1,"frame":)" + std::to_string(frame + 1) + "}");
    EXPECT_EQ(none["count"], 0);
    EXPECT_TRUE(none["entries"].empty());
    EXPECT_EQ(ask_error(R"({"cmd":"gpu_frame_dump","id":1})")["error"], "missing frame");

    const json st = ask(R"({"cmd":"gpu_state","id":1})");
    EXPECT_EQ(st["depth"], 15);
    EXPECT_EQ(st["depth24"], 0);
    EXPECT_EQ(st["gp0_writes"], 44);
    EXPECT_EQ(st["gp0_nop"], 0);
    EXPECT_EQ(st["gp0_fill"], 1);
    EXPECT_EQ(st["gp0_draw"], 6);
    EXPECT_EQ(st["gp0_env"], 5);
    EXPECT_EQ(st["gp0_copy"], 0);
    EXPECT_EQ(st["draw_area"], (json{0, 0, 1023, 511}));
    EXPECT_EQ(st["draw_offset"], (json{0, 0}));
}
#endif

#ifdef DEVRUN_CARDSAVE
// cardsave on card 1: identify, write 64, write 65 (wrong checksum), read
// 64, read 65, identify; six transactions on slot 0, each run to its end.
TIER_TEST(CardsaveProgram) {
    CpuContext ctx{};
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    power(ctx, rom("standin_cardsave"));
    ASSERT_EQ(psx_card_open_default(dir.c_str()), 2);
    run(ctx);
    ASSERT_EQ(mb(STANDIN_MB_CS_DONE), (uint32_t)STANDIN_CS_DONE);

    struct Txn {
        const char *cmd, *sector;
    } txns[] = {{"0x53", "0xFFFF"}, {"0x57", "0x0040"}, {"0x57", "0x0041"},
                {"0x52", "0x0040"}, {"0x52", "0x0041"}, {"0x53", "0xFFFF"}};
    const json all = ask(R"({"cmd":"card_txn_dump","id":1})");
    EXPECT_EQ(all["total_closed"], 6);
    EXPECT_EQ(all["open"], false);
    EXPECT_EQ(all["slot_filter"], -1);
    EXPECT_EQ(all["count"], 6);
    EXPECT_EQ(all["emitted"], 6);
    ASSERT_EQ(all["entries"].size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        const json &e = all["entries"][i];
        EXPECT_EQ(e["txn_seq"], i);
        EXPECT_EQ(e["slot"], 0) << i;
        EXPECT_EQ(e["cmd"], txns[i].cmd) << i;
        EXPECT_EQ(e["sector"], txns[i].sector) << i;
        EXPECT_EQ(e["end_reason"], "success") << i;
        EXPECT_EQ(e["live"], false) << i;
        EXPECT_EQ(e["tx"].size(), e["bytes"].get<size_t>()) << i;
        EXPECT_EQ(e["tx"][0], "0x81") << i;
    }
    // Identify: ten bytes; a write sends 81 57 00 00 then the frame number.
    EXPECT_EQ(all["entries"][0]["bytes"], 10);
    EXPECT_EQ(all["entries"][0]["rx"][2], "0x5A");
    EXPECT_EQ(all["entries"][1]["tx"][5], "0x40");
    const json slot1 = ask(R"({"cmd":"card_txn_dump","id":1,"slot":1})");
    EXPECT_EQ(slot1["slot_filter"], 1);
    EXPECT_EQ(slot1["count"], 6);
    EXPECT_EQ(slot1["emitted"], 0);
    EXPECT_TRUE(slot1["entries"].empty());
    EXPECT_EQ(ask(R"({"cmd":"card_txn_dump","id":1,"slot":0,"count":2})")["emitted"], 2);

    const json mc = ask(R"({"cmd":"mc_status","id":1})");
    for (const char *s : {"slot0", "slot1"}) {
        EXPECT_EQ(mc[s]["present"], true) << s;
        EXPECT_EQ(mc[s]["magic"], "MC") << s;
        EXPECT_EQ(mc[s]["magic_hex"], "4D43") << s;
    }
    EXPECT_EQ(mc["slot0"]["path"], dir + "/card1.mcd");

    // Frame 64 holds 00..7F; frame 65 stayed erased.
    std::vector<uint8_t> ramp(128);
    for (uint32_t k = 0; k < 128; k++) ramp[k] = (uint8_t)k;
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","id":1,"offset":8192,"len":128})")["hex"], hex_lower(ramp.data(), 128));
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","id":1,"offset":8320,"len":4})")["hex"], "ffffffff");
    const json tail = ask(R"({"cmd":"card_buffer_dump","id":1,"offset":131000,"len":256})");
    EXPECT_EQ(tail["len"], 72);
    EXPECT_EQ(tail["hex"].get<std::string>().size(), 144u);
    EXPECT_EQ(ask_error(R"({"cmd":"card_buffer_dump","id":1,"slot":2})")["error"], "bad slot");

    // One summary per sector read: frames 64 and 65.
    const json rs = ask(R"({"cmd":"card_read_summary","id":1})");
    ASSERT_EQ(rs["count"], 2);
    EXPECT_EQ(rs["entries"][0]["sector"], 64);
    EXPECT_EQ(rs["entries"][1]["sector"], 65);
    EXPECT_EQ(rs["entries"][0]["cmd"], "0x52");
    EXPECT_EQ(rs["entries"][0]["data_peek"], "000102030405060708090A0B0C0D0E0F");

    // Each data byte of both reads reached the mailbox by its own store: the
    // read loop's (00..7F) and the copy loop's (FF for the erased frame).
    const json dw = ask(R"({"cmd":"card_data_writes","id":1,"count":4096})");
    EXPECT_EQ(dw["count"], dw["entries"].size());
    const uint32_t d64 = (STANDIN_MAILBOX + STANDIN_MB_CS_DATA64) & 0x1FFFFFu;
    const uint32_t d65 = (STANDIN_MAILBOX + STANDIN_MB_CS_DATA65) & 0x1FFFFFu;
    std::set<uint32_t> seen64, seen65;
    for (const json &w : dw["entries"]) {
        const uint32_t addr = (uint32_t)std::stoul(w["addr"].get<std::string>(), nullptr, 16);
        if (addr >= d64 && addr < d64 + 128) {
            seen64.insert(addr);
            EXPECT_EQ(w["store_pc"], hex32(mb(STANDIN_MB_CS_PC_READ)));
            EXPECT_EQ(w["value"], hex32(addr - d64));
            EXPECT_EQ(w["width"], 1);
        } else if (addr >= d65 && addr < d65 + 128) {
            seen65.insert(addr);
            EXPECT_EQ(w["store_pc"], hex32(mb(STANDIN_MB_CS_PC_COPY)));
            EXPECT_EQ(w["value"], "0x000000FF");
        }
    }
    EXPECT_EQ(seen64.size(), 128u);
    EXPECT_EQ(seen65.size(), 128u);
    ask(R"({"cmd":"card_data_writes_reset","id":1})");
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes","id":1})")["avail"], 0);

    // Every card byte but a sequence's last was acknowledged: card interrupts.
    const json irq = ask(R"({"cmd":"sio_irq_dump","id":1,"count":1048576,"src":1})");
    EXPECT_GT(irq["emitted"].get<int>(), 0);
    EXPECT_EQ(irq["emitted"], irq["shown"]);
    for (const json &e : irq["entries"]) EXPECT_EQ(e["src"], "card");
    disc_kit::remove_tree(dir);
}
#endif

#ifdef DEVRUN_PADPOLL
const uint16_t kButtons[16] = {0xFFFF, 0xFFFE, 0xFFEF, 0xBFFF, 0x7FFF, 0xFFF7, 0xEFFF, 0xDFFF,
                               0xFEFF, 0xFDFF, 0xFBFF, 0xF7FF, 0xFFDF, 0xFFBF, 0xFF7F, 0x0000};

void pad_frame_callback() {
    g_callbacks++;
    g_psx_frame_count++;
    psx_pad_set_buttons(0, kButtons[g_callbacks % 16]);
    if (g_callbacks == 4) psx_pad_request_analog(0, 1);
}

void run_padpoll(CpuContext &ctx) {
    power(ctx, rom("standin_padpoll"));
    psx_pad_set_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    psx_pad_connect(0);
    psx_pad_set_buttons(0, kButtons[0]);
    psx_gpu_set_frame_callback(pad_frame_callback);
    run(ctx);
    ASSERT_EQ(mb(STANDIN_MB_PP_DONE), (uint32_t)STANDIN_PP_DONE);
}

// padpoll reads the pad once per VBlank: a digital pad acknowledges the four
// bytes before its last (01 42 00 00), an analog one the eight before its
// last; port 2 answers nothing.
TIER_TEST(PadpollProgram) {
    CpuContext ctx{};
    run_padpoll(ctx);
    int pad_irqs = 0;
    for (uint32_t n = 0; n < STANDIN_PP_FRAMES; n++)
        pad_irqs += mb(STANDIN_MB_PP_FRAME(n) + STANDIN_PP_ID) == 0x73u ? 8 : 4;

    struct Case {
        std::string line;
        int shown, emitted;
    } cases[] = {
        {R"({"cmd":"sio_irq_dump","id":1,"count":1048576,"src":2})", pad_irqs, pad_irqs},
        {R"({"cmd":"sio_irq_dump","id":1,"count":5,"src":2})", 5, 5},
        {R"({"cmd":"sio_irq_dump","id":1,"count":1048576,"src":1})", pad_irqs, 0},
        {R"({"cmd":"sio_irq_dump","id":1,"count":1048576})", pad_irqs, pad_irqs},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["total"], pad_irqs) << c.line;
        EXPECT_EQ(j["shown"], c.shown) << c.line;
        EXPECT_EQ(j["emitted"], c.emitted) << c.line;
        ASSERT_EQ(j["entries"].size(), (size_t)c.emitted) << c.line;
        for (const json &e : j["entries"]) EXPECT_EQ(e["src"], "pad") << c.line;
    }

    // Each acknowledged pad byte armed its interrupt; no card was spoken to.
    const json audit = ask(R"({"cmd":"sio_arm_audit","id":1})");
    EXPECT_EQ(audit["by_device"]["pad"]["armed"], pad_irqs);
    EXPECT_EQ(audit["by_device"]["card"]["tx_total"], 0);

    const json p = ask(R"({"cmd":"pad_status","id":1})");
    const std::string buttons = [] {
        char b[8];
        snprintf(b, sizeof b, "0x%04X", kButtons[g_callbacks % 16]);
        return std::string(b);
    }();
    EXPECT_EQ(p["pad"], buttons);
    EXPECT_EQ(p["slot0"]["buttons"], buttons);
    EXPECT_EQ(p["slot0"]["connected"], true);
    EXPECT_EQ(p["slot0"]["analog"], true);
    EXPECT_EQ(p["slot1"]["connected"], false);
    const json cfg = ask(R"({"cmd":"pad_cfg","id":1,"set":0})");
    EXPECT_EQ(cfg["legacy_cfg"], 0);
    EXPECT_EQ(cfg["mode"], "new-state-machine");

    // The last exchange: 01 on port 2, where nothing drives the line.
    const json tr = ask(R"({"cmd":"sio_trace","id":1,"count":1})");
    ASSERT_EQ(tr["entries"].size(), 1u);
    EXPECT_EQ(tr["entries"][0]["tx"], "0x01");
    EXPECT_EQ(tr["entries"][0]["rx"], "0xFF");
    EXPECT_EQ(ask(R"({"cmd":"sio_state","id":1})")["sio_ctrl"], "0x0000");
}

// Timers and interrupts after padpoll: no counter was written; I_MASK was
// written by the BIOS (VBlank only), then by the program, which opens line
// 7 for its port-2 exchange and masks it again.
TIER_TEST(TimersAndInterruptsAfterPadpoll) {
    CpuContext ctx{};
    run_padpoll(ctx);
    const json t = ask(R"({"cmd":"timers_state","id":1})");
    ASSERT_EQ(t["timers"].size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(t["timers"][i]["ch"], i);
        EXPECT_EQ(t["timers"][i]["target"], 0) << i;
    }
    // Only VBlank is enabled: the timers, the CD-ROM and the serial port
    // have no event for it.
    const json c = ask(R"({"cmd":"cycles_to_next_event","id":1})");
    EXPECT_EQ(c["i_mask"], "0x00000001");
    for (const char *k : {"timers", "cdrom", "sio"}) EXPECT_EQ(c[k], 4294967295u) << k;

    const json all = ask(R"({"cmd":"imask_trace","id":1})");
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(all["count"], 3);
    EXPECT_EQ(all["bit7_sets"], 1);
    EXPECT_EQ(all["bit7_clears"], 1);
    const std::pair<const char *, const char *> writes[] = {{"0x000", "0x001"}, {"0x001", "0x081"}, {"0x081", "0x001"}};
    ASSERT_EQ(all["entries"].size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(all["entries"][i]["old"], writes[i].first) << i;
        EXPECT_EQ(all["entries"][i]["new"], writes[i].second) << i;
    }
    const json clears = ask(R"({"cmd":"imask_trace","id":1,"only_b7c":1})");
    EXPECT_EQ(clears["count"], 3);
    ASSERT_EQ(clears["entries"].size(), 1u);
    EXPECT_EQ(clears["entries"][0]["old"], "0x081");
    EXPECT_EQ(clears["entries"][0]["new"], "0x001");
    EXPECT_EQ(clears["entries"][0]["b7c"], 1);

    const json irq = ask(R"({"cmd":"irq_state","id":1})");
    EXPECT_EQ(irq["i_mask"], "0x00000001");
}
#endif

#ifdef DEVRUN_SPU_PLAY
// spu_play sets voice 0 up (pitch 0x1000, block at 0x1000, ADSR 0x00FF /
// 0x1FC0, volumes 0x3FFF), keys it on, and keys it off four VBlanks later.
TIER_TEST(SpuPlayProgram) {
    CpuContext ctx{};
    power(ctx, rom("standin_spu_play"));
    run(ctx);
    ASSERT_EQ(mb(STANDIN_MB_SPU_DONE), (uint32_t)STANDIN_SPU_DONE);

    const json ev = ask(R"({"cmd":"spu_events","id":1,"count":4096})");
    ASSERT_GE(ev["events"].size(), 2u);
    EXPECT_EQ(ev["count"], ev["events"].size());
    int keyons = 0, keyoffs = 0;
    for (const json &e : ev["events"]) {
        EXPECT_EQ(e["v"], 0);
        if (e["kind"] == "KEYON") {
            keyons++;
            EXPECT_EQ(e["pitch"], "0x1000");
            EXPECT_EQ(e["addr"], "0x01000");
            EXPECT_EQ(e["adsr_lo"], "0x00FF");
            EXPECT_EQ(e["adsr_hi"], "0x1FC0");
            EXPECT_EQ(e["vol_l"], "0x3FFF");
            EXPECT_EQ(e["vol_r"], "0x3FFF");
            EXPECT_EQ(keyoffs, 0);
        } else if (e["kind"] == "KEYOFF") {
            keyoffs++;
        }
    }
    EXPECT_EQ(keyons, 1);
    EXPECT_EQ(keyoffs, 1);
    EXPECT_EQ(ev["events"].back()["kind"], "KEYOFF");
    // Clamped to one: the newest.
    const json one = ask(R"({"cmd":"spu_events","id":1,"count":0})");
    EXPECT_EQ(one["count"], 1);
    EXPECT_EQ(one["events"][0]["kind"], "KEYOFF");

    const json v = ask(R"({"cmd":"spu_voices","id":1})");
    ASSERT_EQ(v["voices"].size(), 24u);
    for (int i = 0; i < 24; i++) EXPECT_EQ(v["voices"][i]["v"], i);
    EXPECT_EQ(v["ctrl"], "0xC000");
    EXPECT_EQ(v["main_l"], "0x3FFF");
    EXPECT_EQ(v["kon"], "0x000001");
    EXPECT_EQ(v["koff"], "0x000001");
    const json &v0 = v["voices"][0];
    EXPECT_EQ(v0["pitch"], "0x1000");
    EXPECT_EQ(v0["start"], "0x01000");
    EXPECT_EQ(v0["adsr_lo"], "0x00FF");
    EXPECT_EQ(v0["adsr_hi"], "0x1FC0");
    EXPECT_EQ(v["voices"][1]["pitch"], "0x0000");
    EXPECT_EQ(ask(R"({"cmd":"spu_status","id":1})")["key_on_count"], 1);
}
#endif

#ifdef DEVRUN_BIOS_EVENTS
// The event program with the BIOS hook serving the event functions: 51
// calls through B0 traced (every step but the first, a SYSCALL), of which
// the two WaitEvents and the five calls on spare blocks stay with the
// kernel (route 0). The last three: DisableEvent, DeliverEvent, CloseEvent.
TIER_TEST(BiosEventsProgram) {
    CpuContext ctx{};
    psx_bios_hook_install(1, 0);
    const uint32_t entry = test_support::nm_symbol(STANDIN_EVENTS_SYM, "_start");
    psx_boot_trigger_set(entry);
    power(ctx, STANDIN_EVENTS_ROM);
    run(ctx);
    ASSERT_EQ(psx_mem_read32(STANDIN_MAILBOX + 4), 0xE7E70001u);

    const json s = ask(R"({"cmd":"hle_dump","id":1})");
    EXPECT_EQ(s["backend"], "HLE (LLE fallback)");
    EXPECT_EQ(s["boot_skip"], 0);
    EXPECT_EQ(s["total"], 51);
    EXPECT_FALSE(s.contains("entries"));

    const json t = ask(R"({"cmd":"hle_dump","id":1,"tail":3})");
    EXPECT_EQ(t["start"], 48);
    EXPECT_EQ(t["truncated"], 0);
    ASSERT_EQ(t["entries"].size(), 3u);
    const char *fns[] = {"0x0D", "0x07", "0x09"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(t["entries"][i]["seq"], 48 + i);
        EXPECT_EQ(t["entries"][i]["vec"], "0xB0");
        EXPECT_EQ(t["entries"][i]["fn"], fns[i]);
        EXPECT_EQ(t["entries"][i]["route"], 1);
        EXPECT_EQ(t["entries"][i]["repeat"], 1);
    }
    EXPECT_EQ(t["entries"][0]["a0"], "0xF1000006");  // DisableEvent(H(6))
    EXPECT_EQ(t["entries"][1]["a0"], "0xF0000001");  // DeliverEvent(class 1)
    EXPECT_EQ(t["entries"][2]["v0"], "0x00000001");
    // The first OpenEvent, class 1, answered handle 0.
    const json first = ask(R"({"cmd":"hle_dump","id":1,"tail":1,"since":0})");
    ASSERT_EQ(first["entries"].size(), 51u);
    EXPECT_EQ(first["entries"][0]["fn"], "0x08");
    EXPECT_EQ(first["entries"][0]["v0"], "0xF1000000");
    const json kernel = ask(R"({"cmd":"hle_dump","id":1,"tail":100,"route":0})");
    ASSERT_EQ(kernel["entries"].size(), 7u);
    EXPECT_EQ(kernel["entries"][0]["fn"], "0x0A");  // the first WaitEvent
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","id":1,"tail":100,"fn":10})")["entries"].size(), 2u);

    // Its first step, EnterCriticalSection through SYSCALL, found interrupts
    // on and turned them off.
    const json cs = ask(R"({"cmd":"critsec_ring","id":1,"count":"abc"})");
    EXPECT_EQ(cs["total"], 1);
    EXPECT_EQ(cs["enters"], 1);
    EXPECT_EQ(cs["exits"], 0);
    EXPECT_EQ(cs["balance"], 1);
    ASSERT_EQ(cs["entries"].size(), 1u);
    EXPECT_EQ(cs["entries"][0]["which"], "enter");
    const uint32_t before = (uint32_t)std::stoul(cs["entries"][0]["sr_before"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(before & 1u, 1u);
    // IEc and IM2 both go off.
    EXPECT_EQ(cs["entries"][0]["sr_after"], hex32(before & ~0x401u));
}
#endif

}  // namespace
