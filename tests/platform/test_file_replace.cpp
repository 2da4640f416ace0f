// The atomic writer: a failure at any step leaves the old file byte-identical
// and no temporary file; success replaces the file whole.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "tests/support/file_faults.h"

using namespace file_faults;

namespace {

// Each test owns a fresh directory, so entries() can compare the whole listing: a temporary file
// left behind shows up as an extra name.
class FileReplace : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/corvane_replace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Tests set the fault globals directly, and ShortWritesAreContinued leaves short_write at
        // 7, so later tests depend on this reset.
        file_faults::reset();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A missing file reads as an empty string, the same as an empty one.
    static std::string slurp(const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The stream's destructor flushes and closes, so the bytes are in the file when put returns.
    static void put(const std::string &p, const std::string &bytes) {
        std::ofstream f(p, std::ios::binary);
        f << bytes;
    }
    // readdir gives no fixed order; the exact comparisons hold because the tests expect at most
    // one name.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
        return out;
    }
};

TEST_F(FileReplace, CreatesNewFileFromParts) {
    std::string path = dir + "/a.bin";
    // The null part of length 0 must be accepted and add nothing: 3 + 0 + 2 bytes give "abcde".
    PlatformFilePart parts[] = {{"abc", 3}, {nullptr, 0}, {"de", 2}};
    char err[128];
    ASSERT_EQ(platform_file_replace_parts(path.c_str(), parts, 3, err, sizeof err), 0) << err;
    EXPECT_EQ(slurp(path), "abcde");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"});
}

TEST_F(FileReplace, ReplacedFileKeepsItsMode) {
    std::string path = dir + "/a.bin";
    put(path, "old");
    // 0604 is a mode that creation with 0600, or with 0666 under umask 022 (0644), would not give,
    // so a match shows the old mode was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(platform_file_replace(path.c_str(), "new!", 4, nullptr, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(slurp(path), "new!");
}

TEST_F(FileReplace, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
    std::string target = dir + "/real.bin", link = dir + "/link.bin";
    put(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(platform_file_replace(link.c_str(), "new", 3, nullptr, 0), 0);
    struct stat st;
    // lstat examines the link itself; stat would follow it and S_ISLNK could not hold.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(target), "new");
}

// Each failing step: the call reports the step and errno, the old bytes stay,
// and no temporary file is left beside them.
TEST_F(FileReplace, EveryFailingStepKeepsTheOldFile) {
    struct Case {
        int *flag;
        long short_write;
        const char *step;
    } cases[] = {
        {&fail_write, -1, "write"},
        {&fail_fsync, -1, "fsync"},
        {&fail_rename, -1, "rename"},
    };
    std::string path = dir + "/card.mcd";
    std::string big(200000, 'n');
    for (const Case &c : cases) {
        put(path, "old bytes");
        *c.flag = 1;
        char err[128];
        int e = platform_file_replace(path.c_str(), big.data(), big.size(), err, sizeof err);
        *c.flag = 0;
        EXPECT_EQ(e, ENOSPC) << c.step;
        // rfind from position 0 is a starts-with test: it gives 0 when err begins with the step's
        // name and npos otherwise.
        EXPECT_EQ(std::string(err).rfind(std::string(c.step) + ": ", 0), 0u) << err;
        EXPECT_EQ(slurp(path), "old bytes") << c.step;
        EXPECT_EQ(entries(), std::vector<std::string>{"card.mcd"}) << c.step;
    }
}

TEST_F(FileReplace, ShortWritesAreContinued) {
    std::string path = dir + "/a.bin";
    std::string big(100000, 'x');
    short_write = 7;
    ASSERT_EQ(platform_file_replace(path.c_str(), big.data(), big.size(), nullptr, 0), 0);
    // A writer that stopped after a partial write would leave fewer than 100000 bytes, and one
    // that began again from the start would leave more.
    EXPECT_EQ(slurp(path), big);
}

TEST_F(FileReplace, MissingFolderFailsAtCreation) {
    std::string path = dir + "/no/such/a.bin";
    char err[128];
    EXPECT_EQ(platform_file_replace(path.c_str(), "x", 1, err, sizeof err), ENOENT);
    EXPECT_EQ(std::string(err).rfind("create temporary file: ", 0), 0u);
}

// A full disk as the kernel reports it: the file-size limit, with SIGXFSZ
// ignored so write returns EFBIG instead of killing the writer.
TEST_F(FileReplace, FileSizeLimitInAChildKeepsTheOldFile) {
    std::string path = dir + "/big.bin";
    std::string old(1000, 'o');
    put(path, old);
    // The size limit and the signal setting belong to a process, so a child takes them and the
    // test runner keeps its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // 65536 lies below the 200000 new bytes, so the write must hit the limit partway.
        struct rlimit rl = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::string big(200000, 'n');
        int e = platform_file_replace(path.c_str(), big.data(), big.size(), nullptr, 0);
        // _exit skips the exit handlers and stdio buffers copied from the parent; the verdict
        // travels as exit status 0 or 1.
        _exit(e == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"big.bin"});
}

// The in-place writer: over the start of an existing file only, the inode
// and the rest of the file kept, nothing created.
TEST_F(FileReplace, OverwriteWritesInPlaceWithoutTruncating) {
    std::string path = dir + "/card.mcd";
    put(path, "0123456789");
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    char err[128];
    ASSERT_EQ(platform_file_overwrite(path.c_str(), "abcd", 4, err, sizeof err), 0) << err;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Four bytes go over the first four of ten, and "456789" stays; a truncating open would have
    // left only "abcd".
    EXPECT_EQ(slurp(path), "abcd456789");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(), std::vector<std::string>{"card.mcd"});

    EXPECT_EQ(platform_file_overwrite((dir + "/none.mcd").c_str(), "abcd", 4, err, sizeof err), ENOENT);
    EXPECT_EQ(std::string(err).rfind("open for writing: ", 0), 0u) << err;
    EXPECT_EQ(entries(), std::vector<std::string>{"card.mcd"});
    // Only the error is checked here, not the content: writing in place has no old copy to fall
    // back on.
    fail_fsync = 1;
    EXPECT_EQ(platform_file_overwrite(path.c_str(), "wxyz", 4, err, sizeof err), ENOSPC);
    fail_fsync = 0;
    EXPECT_EQ(std::string(err).rfind("fsync: ", 0), 0u) << err;
    EXPECT_EQ(platform_file_overwrite(nullptr, "x", 1, nullptr, 0), EINVAL);
}

TEST_F(FileReplace, BadArgumentsAreRefused) {
    EXPECT_EQ(platform_file_replace(nullptr, "x", 1, nullptr, 0), EINVAL);
    EXPECT_EQ(platform_file_replace("", "x", 1, nullptr, 0), EINVAL);
    std::string path = dir + "/a.bin";
    // Null data is refused because its length is 4; the null part in CreatesNewFileFromParts has
    // length 0 and passes.
    EXPECT_EQ(platform_file_replace(path.c_str(), nullptr, 4, nullptr, 0), EINVAL);
    // The refusal must come before any file is created.
    EXPECT_TRUE(entries().empty());
}

}  // namespace
