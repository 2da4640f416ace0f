// Output paths beneath the output folder, and the writer's old-file
// guarantee (file calls fail on demand).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "debugport/outfile.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes; one that cannot be opened gives an empty string, which differs from
// all the texts expected below.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Builds an output folder full of ways out of it: links to a file and to a folder beside it, and a
// fifo. The targets lie inside root, so a test can check that they were not touched.
class DebugOutFile : public ::testing::Test {
protected:
    fs::path root, out;
    void SetUp() override {
        file_faults::reset();
        root = fs::temp_directory_path() / ("dbg_out_" + std::to_string(getpid()));
        fs::remove_all(root);
        out = root / "out";
        fs::create_directories(out / "sub");
        fs::create_directories(root / "elsewhere");
        std::ofstream(root / "secret") << "keep";
        std::ofstream(out / "old.bin") << "old";
        fs::create_symlink(root / "secret", out / "link_file");
        fs::create_symlink(root / "elsewhere", out / "link_dir");
        // Opening a fifo for writing normally blocks until a reader comes, so a writer that did
        // not refuse it by file type could hang the test.
        mkfifo((out / "fifo").c_str(), 0600);
        ASSERT_EQ(psx_debug_out_set_folder(out.c_str()), 0);
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(DebugOutFile, RefusedPaths) {
    struct Case {
        std::string path;
        int32_t cut;
    } cases[] = {
        {"../secret", 0},
        {"sub/../../secret", 0},
        {(root / "secret").string(), 0},       // absolute, outside
        {"link_file", 0},                      // a link to a file
        {"link_dir/x.bin", 0},                 // through a linked folder
        {"fifo", 0},                           // not a regular file
        {"sub", 0},                            // a folder
        {"", 0},
        {"cut.bin", 1},                        // cut by its getter
    };
    // The return value tells the two failures apart: -1 means the path was refused, -2 that the
    // file could not be written. The name cut.bin is good in itself and fails only through the cut
    // flag.
    for (const Case &c : cases) EXPECT_EQ(psx_debug_out_write(c.path.c_str(), c.cut, "x", 1), -1) << c.path;
    // A folder that does not exist is no refusal: the file cannot be made.
    EXPECT_EQ(psx_debug_out_write("nosuch/x.bin", 0, "x", 1), -2);
    EXPECT_EQ(psx_debug_out_write("sub/nosuch/x.bin", 0, "x", 1), -2);
    EXPECT_FALSE(fs::exists(out / "nosuch"));
    EXPECT_EQ(slurp(root / "secret"), "keep");
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "x.bin"));
    EXPECT_FALSE(fs::exists(out / "cut.bin"));
}

TEST_F(DebugOutFile, GoodPathsAndTheStreamedForm) {
    EXPECT_EQ(psx_debug_out_write("a.bin", 0, "abc", 3), 0);
    EXPECT_EQ(slurp(out / "a.bin"), "abc");
    EXPECT_EQ(psx_debug_out_write("sub/b.bin", 0, "de", 2), 0);
    EXPECT_EQ(slurp(out / "sub" / "b.bin"), "de");
    EXPECT_EQ(psx_debug_out_write((out / "c.bin").c_str(), 0, "f", 1), 0);  // absolute inside
    EXPECT_EQ(slurp(out / "c.bin"), "f");
    PlatformFileStream s;
    // The streamed form is begin, any number of writes, then end. With 1 end puts the new content
    // in place of the old file; with 0 it drops what was written.
    ASSERT_EQ(psx_debug_out_begin("old.bin", 0, &s), 0);
    platform_file_stream_write(&s, "new", 3);
    platform_file_stream_write(&s, "er", 2);
    EXPECT_EQ(slurp(out / "old.bin"), "old");  // nothing visible before the commit
    EXPECT_EQ(psx_debug_out_end(&s, 1), 0);
    EXPECT_EQ(slurp(out / "old.bin"), "newer");
    ASSERT_EQ(psx_debug_out_begin("old.bin", 0, &s), 0);
    platform_file_stream_write(&s, "x", 1);
    psx_debug_out_end(&s, 0);
    EXPECT_EQ(slurp(out / "old.bin"), "newer");
    size_t files = 0;
    // Temporary files are recognised by a leading dot in the name, so the sum counts leftovers of
    // both the committed and the dropped stream.
    for (const auto &e : fs::directory_iterator(out)) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u);  // no temporary file left
}

TEST_F(DebugOutFile, FailedWriteKeepsTheOldFile) {
    file_faults::fail_write = 1;
    EXPECT_EQ(psx_debug_out_write("old.bin", 0, "new", 3), -2);
    file_faults::reset();
    EXPECT_EQ(slurp(out / "old.bin"), "old");
    // Here the data itself goes through and the sync fails. That must count as a failed write too,
    // because the old file may be replaced only by content known to be on disk.
    file_faults::fail_fsync = 1;
    EXPECT_EQ(psx_debug_out_write("old.bin", 0, "new", 3), -2);
    file_faults::reset();
    EXPECT_EQ(slurp(out / "old.bin"), "old");
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(out)) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u);
}

}  // namespace
