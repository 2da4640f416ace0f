// The PNG writer read back by a standard decoder, its failures, and the event
// ring's readers over entries a test injects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "diagnostics/event_ring.h"
#include "diagnostics/png.h"
#include "tests/support/event_ring_inject.h"

namespace {

// Reads the bytes as they are on disk. A file that can't be opened gives an empty string, just as
// an empty file does.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so a test removes its file when done.
std::string temp_path(const char *name) {
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

// A pattern whose every byte depends on x, y and the channel.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    // The cast comes first so that the product is formed in size_t. Values in the pattern wrap at
    // 256: x = 40 in row 0, channel 0 gives 280, stored as 24.
    std::vector<uint8_t> px((size_t)w * h * 3);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (uint32_t c = 0; c < 3; c++) px[((size_t)y * w + x) * 3 + c] = (uint8_t)(x * 7 + y * 13 + c * 101);
    return px;
}

TEST(PngWriter, DecodesToTheInput) {
    struct Case { uint32_t w, h; };
    // The smallest image, one with 921600 pixel bytes (more than a single 65535-byte stored
    // deflate block can hold), and a narrow one whose rows are only 9 bytes.
    for (const Case c : {Case{1, 1}, Case{640, 480}, Case{3, 1000}}) {
        const auto px = pattern(c.w, c.h);
        const std::string path = temp_path("img.png");
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(psx_png_write_rgb(f, px.data(), c.w, c.h), 1) << c.w;
        std::fclose(f);
        const std::string bytes = slurp(path);
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        int w = 0, h = 0, n = 0;
        // The final 3 asks the decoder for RGB output whatever the file holds, while n still
        // reports the channels in the file. That makes the check on n a check of the header.
        uint8_t *back = stbi_load_from_memory(reinterpret_cast<const uint8_t *>(bytes.data()), (int)bytes.size(), &w,
                                              &h, &n, 3);
        ASSERT_NE(back, nullptr) << c.w;
        EXPECT_EQ((uint32_t)w, c.w);
        EXPECT_EQ((uint32_t)h, c.h);
        EXPECT_EQ(n, 3);  // truecolour, no alpha
        EXPECT_EQ(std::vector<uint8_t>(back, back + px.size()), px) << c.w;
        stbi_image_free(back);
        std::remove(path.c_str());
    }
}

TEST(PngWriter, FailuresReturnZero) {
    const auto px = pattern(4, 4);
    // A full disk: every write fails.
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // The 48 pixel bytes fit in the stdio buffer, so a full disk shows up only at a flush. The
    // expected 0 therefore requires the writer to flush and check before it returns, ahead of the
    // fclose.
    EXPECT_EQ(psx_png_write_rgb(full, px.data(), 4, 4), 0);
    std::fclose(full);

    struct Case { uint32_t w, h; };
    // An empty image, and sizes whose row arithmetic leaves 32 bits or passes 2^30 bytes.
    for (const Case c : {Case{0, 5}, Case{5, 0}, Case{0x40000000u, 1}, Case{65536, 65536}, Case{0xFFFFFFFFu, 2}}) {
        const std::string path = temp_path("bad.png");
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // px holds only a 4 by 4 image, so a bad size has to be refused before any pixel is read.
        // For 65536 by 65536 the data would be 65536 * 3 * 65536 = 12884901888 bytes.
        EXPECT_EQ(psx_png_write_rgb(f, px.data(), c.w, c.h), 0) << c.w << "x" << c.h;
        std::fclose(f);
        // A refused size leaves no signature or header behind, so the size check must come before
        // the first write.
        EXPECT_EQ(slurp(path).size(), 0u) << c.w << "x" << c.h;
        std::remove(path.c_str());
    }
}

TEST(EventRingReaders, EmptyRing) {
    psx_event_ring_clear();
    // The recorders keep nothing.
    psx_event_ring_record(1, 2);
    psx_event_ring_record_aux(5, 1, 77);
    char buf[256];
    const int32_t n = psx_event_ring_tail_json(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, (size_t)n), "{\"total\":0,\"events\":[]}");
    const std::string path = temp_path("event_ring.json");
    // The return value is the number of events written. An empty ring still produces a valid,
    // empty array and counts as success, unlike the -1 of a failed dump.
    EXPECT_EQ(psx_event_ring_dump_file(path.c_str()), 0);
    EXPECT_EQ(slurp(path), "[]\n");
    std::remove(path.c_str());
    EXPECT_EQ(psx_event_ring_tail_json(nullptr, 100, 1), 0);
}

TEST(EventRingReaders, NamesAndOrder) {
    psx_event_ring_clear();
    // The arguments are kind, mode, cycle, pc, aux and an optional detail, as the checks below
    // show: the second call comes back as DEQ, INTERP, detail 9, with 0x8 as aux.
    fakes::event_ring_inject(1, 1, 100, 0x80010000u, 0x4);
    fakes::event_ring_inject(10, 3, 200, 0x80010010u, 0x8, 9);
    fakes::event_ring_inject(11, 7, 300, 0x80010020u, 0xC);  // unknown kind and mode
    char buf[4096];
    const int32_t n = psx_event_ring_tail_json(buf, sizeof buf, 2);
    const auto j = nlohmann::json::parse(std::string(buf, (size_t)n));
    EXPECT_EQ(j["total"], 3);
    ASSERT_EQ(j["events"].size(), 2u);  // the newest two, oldest first
    // Sequence numbers start at 0 after the clear, so the newest two of three events are 1 and 2.
    EXPECT_EQ(j["events"][0]["seq"], 1);
    EXPECT_EQ(j["events"][0]["kind"], "DEQ");
    EXPECT_EQ(j["events"][0]["mode"], "INTERP");
    EXPECT_EQ(j["events"][0]["detail"], 9);
    EXPECT_EQ(j["events"][0]["pc"], "0x80010010");
    EXPECT_EQ(j["events"][0]["aux"], "0x00000008");
    EXPECT_EQ(j["events"][1]["kind"], "NONE");
    EXPECT_EQ(j["events"][1]["mode"], "UNKNOWN");
    EXPECT_EQ(j["events"][1]["cycle"], 300);

    // Room for the head and the tail only: no event, still valid.
    char small[64];
    // The empty form takes 23 characters, and what is left of the 64 bytes can't hold an event.
    // The total still says 3, so a reader can tell that events were left out.
    const int32_t m = psx_event_ring_tail_json(small, sizeof small, 0);
    EXPECT_EQ(std::string(small, (size_t)m), "{\"total\":3,\"events\":[]}");

    const std::string path = temp_path("event_ring.json");
    // The dump takes no limit and writes a bare array, oldest first, without the total that the
    // tail text carries.
    EXPECT_EQ(psx_event_ring_dump_file(path.c_str()), 3);
    const auto d = nlohmann::json::parse(slurp(path));
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["kind"], "IRQ_DELIVER");
    EXPECT_EQ(d[0]["mode"], "STATIC");
    std::remove(path.c_str());
}

TEST(EventRingReaders, WrapsAndFailures) {
    psx_event_ring_clear();
    // Five events more than the ring holds: sequence numbers 0 to 4 are overwritten, which leaves
    // 5 up to PSX_EVENT_RING_SIZE + 4.
    for (uint32_t i = 0; i < PSX_EVENT_RING_SIZE + 5; i++) fakes::event_ring_inject(5, 2, i, 0, i);
    const std::string path = temp_path("event_ring.json");
    EXPECT_EQ(psx_event_ring_dump_file(path.c_str()), (int64_t)PSX_EVENT_RING_SIZE);
    const auto d = nlohmann::json::parse(slurp(path));
    ASSERT_EQ(d.size(), PSX_EVENT_RING_SIZE);
    EXPECT_EQ(d[0]["seq"], 5);  // the oldest kept
    EXPECT_EQ(d.back()["seq"], PSX_EVENT_RING_SIZE + 4);
    std::remove(path.c_str());

    // Here the open succeeds and the writes fail; in the next case the directory is missing and
    // the open itself fails. Both give -1, which can't be confused with the 0 of an empty ring.
    EXPECT_EQ(psx_event_ring_dump_file("/dev/full"), -1);
    const std::string missing = temp_path("no_such_dir/event_ring.json");
    EXPECT_EQ(psx_event_ring_dump_file(missing.c_str()), -1);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

}  // namespace
