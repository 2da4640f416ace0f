// event_ring_dump through the output folder: refused paths leave their
// target alone, a failed write leaves the old file whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "diagnostics/event_ring.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

json ask(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    json j = json::parse(std::string(r, len), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << std::string(r, len);
    return j;
}

class DebugEventRing : public ::testing::Test {
protected:
    fs::path root, out;
    void SetUp() override {
        file_faults::reset();
        root = fs::temp_directory_path() / ("dbg_ering_" + std::to_string(getpid()));
        fs::remove_all(root);
        out = root / "out";
        fs::create_directories(out);
        std::ofstream(root / "x.json") << "keep";
        fs::create_symlink(root / "x.json", out / "link.json");
        ASSERT_EQ(psx_debug_out_set_folder(out.c_str()), 0);
        g_psx_event_ring_total = 3;
        for (uint32_t i = 0; i < 3; i++) {
            g_psx_event_ring[i] = EventRingEntry{};
            g_psx_event_ring[i].seq = i;
            g_psx_event_ring[i].pc = 0x80010000u + i;
        }
    }
    void TearDown() override {
        file_faults::reset();
        fs::remove_all(root);
    }
};

TEST_F(DebugEventRing, WritesBeneathTheOutputFolder) {
    const json d = ask(R"({"cmd":"event_ring_dump","id":1})");
    EXPECT_EQ(d["file"], "event_ring.json");
    EXPECT_EQ(d["entries"], 3);
    const json file = json::parse(slurp(out / "event_ring.json"), nullptr, false);
    ASSERT_TRUE(file.is_array());
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(ask(R"({"cmd":"event_ring_dump","id":1,"path":"mine.json"})")["file"], "mine.json");
    EXPECT_TRUE(fs::exists(out / "mine.json"));
}

TEST_F(DebugEventRing, RefusedPathsLeaveTheTargetUnchanged) {
    for (const char *line : {R"({"cmd":"event_ring_dump","id":2,"path":"../x.json"})",
                             R"({"cmd":"event_ring_dump","id":2,"path":"link.json"})"}) {
        EXPECT_EQ(ask(line)["error"], "path refused") << line;
        EXPECT_EQ(slurp(root / "x.json"), "keep") << line;
    }
}

TEST_F(DebugEventRing, FailedWriteKeepsTheOldFile) {
    std::ofstream(out / "event_ring.json") << "old";
    file_faults::fail_write = 1;
    const json j = ask(R"({"cmd":"event_ring_dump","id":3})");
    file_faults::reset();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "event_ring file open failed");
    EXPECT_EQ(slurp(out / "event_ring.json"), "old");
}

}  // namespace
