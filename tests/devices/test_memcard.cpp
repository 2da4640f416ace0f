// Memory-card files: creation, what is refused at open, and every way a save
// can fail, each of which must leave the file at its last good image. This
// program is linked with write and open routed through the wrappers below,
// which fail them on demand (the suite runs as root, so folder modes alone
// cannot refuse a file).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "tests/devices/sio_test_util.h"

extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);
extern "C" int __real_open(const char *path, int flags, ...);

namespace {
int g_write_errno = 0;             // every write to a file fails with this
long g_exit_after = -1;            // the process ends once this many bytes were written
long g_written = 0;
bool g_refuse_temporary = false;   // the folder refuses new files
std::string g_refuse_path;         // opening this path fails with EACCES
}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count) {
    if (fd > 2) {
        if (g_write_errno) {
            errno = g_write_errno;
            return -1;
        }
        if (g_exit_after >= 0) {
            if (g_written + (long)count >= g_exit_after) {
                __real_write(fd, buf, (size_t)(g_exit_after - g_written));
                _exit(0);
            }
            g_written += (long)count;
        }
    }
    return __real_write(fd, buf, count);
}

extern "C" int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (g_refuse_temporary && (flags & O_CREAT)) {
        errno = EACCES;
        return -1;
    }
    if (!g_refuse_path.empty() && g_refuse_path == path) {
        errno = EACCES;
        return -1;
    }
    return __real_open(path, flags, mode);
}

namespace {

using sio_test::read_file;
using sio_test::TempDir;

// The blank card from the layout: header "MC" with its XOR; fifteen free
// directory entries; twenty empty broken-sector entries; zeros; a copy of the
// header in frame 63; the data blocks erased to FF.
std::vector<uint8_t> blank_card() {
    std::vector<uint8_t> c(131072, 0);
    auto frame = [&](int n) { return c.data() + n * 128; };
    frame(0)[0] = 0x4D;
    frame(0)[1] = 0x43;
    frame(0)[127] = 0x4D ^ 0x43;
    for (int n = 1; n <= 15; n++) {
        frame(n)[0] = 0xA0;
        frame(n)[8] = frame(n)[9] = 0xFF;
        frame(n)[127] = 0xA0;
    }
    for (int n = 16; n <= 35; n++) {
        std::memset(frame(n), 0xFF, 4);
        frame(n)[8] = frame(n)[9] = 0xFF;
        frame(n)[127] = 0x00;
    }
    std::memcpy(frame(63), frame(0), 128);
    std::memset(frame(64), 0xFF, 960 * 128);
    return c;
}

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> f(128);
    for (int k = 0; k < 128; k++) f[k] = (uint8_t)(seed + k);
    return f;
}

// Expected image: the blank card with one frame replaced.
std::vector<uint8_t> with_frame(std::vector<uint8_t> image, int n, const std::vector<uint8_t> &f) {
    std::copy(f.begin(), f.end(), image.begin() + n * 128);
    return image;
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

bool leftover_temporary(const std::string &dir) {
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().string().find(".tmp") != std::string::npos) return true;
    return false;
}

class CardFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::string card1() const { return dir / "card1.mcd"; }
    std::string card2() const { return dir / "card2.mcd"; }
    void TearDown() override {
        g_write_errno = 0;
        g_exit_after = -1;
        g_refuse_temporary = false;
        g_refuse_path.clear();
    }
    // A frame accepted by the protocol: stored, then written through.
    int save(int slot, int n, const std::vector<uint8_t> &f) {
        EXPECT_EQ(psx_card_write_frame(slot, (uint32_t)n, f.data()), 0);
        return psx_card_flush(slot);
    }
};

TEST_F(CardFiles, FreshFolderGetsTwoBlankCards) {
    const std::string nested = dir / "saves/cards";
    EXPECT_EQ(psx_card_open_default(nested.c_str()), 2);
    EXPECT_EQ(read_file(nested + "/card1.mcd"), blank_card());
    EXPECT_EQ(read_file(nested + "/card2.mcd"), blank_card());
    uint8_t f[128];
    const std::vector<uint8_t> blank = blank_card();
    EXPECT_EQ(psx_card_read_frame(1, 1, f), 0);
    EXPECT_EQ(std::vector<uint8_t>(f, f + 128), std::vector<uint8_t>(blank.begin() + 128, blank.begin() + 256));
    EXPECT_EQ(psx_card_read_frame(0, 1024, f), -1);
    EXPECT_EQ(psx_card_read_frame(2, 0, f), -1);
    EXPECT_EQ(psx_card_write_frame(0, 1024, f), -1);
    EXPECT_FALSE(leftover_temporary(nested));
}

// Files the runtime will not use: the slot stays absent for the run, the
// file unchanged, and the user is told why.
TEST_F(CardFiles, BadCardFilesStayAbsentAndUntouched) {
    struct Row {
        const char *name;
        const char *says;
    } rows[] = {{"short", "size 131071 bytes"}, {"long", "size 131073 bytes"}, {"directory", "not a regular file"},
                {"fifo", "not a regular file"}, {"unreadable", "cannot open"}};
    for (const Row &r : rows) {
        TempDir d;
        const std::string p = d / "card1.mcd";
        std::vector<uint8_t> content;
        if (!strcmp(r.name, "short")) content.assign(131071, 0x4D);
        if (!strcmp(r.name, "long")) content.assign(131073, 0x43);
        // A good card that merely fails to open is never formatted over.
        if (!strcmp(r.name, "unreadable")) content = with_frame(blank_card(), 64, pattern(3));
        if (!content.empty()) {
            ASSERT_TRUE(disc_kit::write_file(p, content));
        }
        if (!strcmp(r.name, "directory")) {
            ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
        }
        if (!strcmp(r.name, "fifo")) {
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
        }
        if (!strcmp(r.name, "unreadable")) g_refuse_path = p;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_card_open_default(d.path().c_str()), 1) << r.name;
        const std::string err = testing::internal::GetCapturedStderr();
        g_refuse_path.clear();
        EXPECT_EQ(psx_card_present(0), 0) << r.name;
        EXPECT_EQ(psx_card_present(1), 1) << r.name;
        EXPECT_NE(err.find("corvane runtime: memory card 1: " + p + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
        // Never written, not even by a flush.
        EXPECT_EQ(psx_card_write_frame(0, 64, pattern(1).data()), -1);
        EXPECT_EQ(psx_card_flush_all(), 0);
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        if (!content.empty()) {
            EXPECT_EQ(read_file(p), content) << r.name;
        } else {
            EXPECT_TRUE(!strcmp(r.name, "directory") ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode)) << r.name;
        }
    }
}

TEST_F(CardFiles, OneFileForBothSlotsAndLinkedCards) {
    ASSERT_TRUE(disc_kit::write_file(dir / "target.mcd", blank_card()));
    ASSERT_EQ(symlink("target.mcd", card1().c_str()), 0);
    const std::string target = dir / "target.mcd";
    // Slot 2 names, through a link, the file slot 1 already holds.
    const std::string link = card1();
    const CardSlotConfig same[2] = {{target.c_str(), 1}, {link.c_str(), 1}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_card_open_slots(nullptr, same), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_card_present(1), 0);
    EXPECT_NE(err.find("memory card 2: " + link), std::string::npos) << err;

    // Through the link alone: a save lands in the target and the link stays.
    const CardSlotConfig linked[2] = {{link.c_str(), 1}, {nullptr, 0}};
    EXPECT_EQ(psx_card_open_slots(nullptr, linked), 1);
    EXPECT_EQ(save(0, 64, pattern(7)), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), with_frame(blank_card(), 64, pattern(7)));
}

// Each failing save: the file stays the last good image, the frame stays in
// memory and dirty, one warning per streak; once lifted, the next accepted
// frame or the exit flush saves.
TEST_F(CardFiles, FailedSavesKeepTheLastGoodImage) {
    struct Row {
        const char *name;
        const char *says;
    } rows[] = {{"eio", "Input/output error"}, {"disk full", "File too large"},
                {"read-only file", "not writable"}, {"replaced", "replaced or changed on disk"}};
    for (const Row &r : rows) {
        TempDir d;
        ASSERT_EQ(psx_card_open_default(d.path().c_str()), 2) << r.name;
        const std::string p = d / "card1.mcd";
        ASSERT_EQ(save(0, 64, pattern(1)), 0);
        std::vector<uint8_t> good = with_frame(blank_card(), 64, pattern(1));
        ASSERT_EQ(read_file(p), good);

        struct rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        if (!strcmp(r.name, "eio")) g_write_errno = EIO;
        if (!strcmp(r.name, "disk full")) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = old_limit;
            lim.rlim_cur = 65536;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        }
        if (!strcmp(r.name, "read-only file")) chmod(p.c_str(), 0444);
        if (!strcmp(r.name, "replaced")) {
            // Another program writes the card (same size, new inode).
            good = with_frame(blank_card(), 70, pattern(9));
            ASSERT_TRUE(disc_kit::write_file(p + ".other", good));
            ASSERT_EQ(rename((p + ".other").c_str(), p.c_str()), 0);
        }

        testing::internal::CaptureStderr();
        EXPECT_EQ(save(0, 65, pattern(2)), -1) << r.name;
        EXPECT_EQ(save(0, 66, pattern(3)), -1) << r.name;
        EXPECT_EQ(psx_card_flush_all(), 1) << r.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(p), good) << r.name;
        EXPECT_FALSE(leftover_temporary(d.path())) << r.name;
        const std::string head = "corvane runtime: memory card 1: " + p + ": ";
        // Said once for the streak, then the not-saved line.
        EXPECT_EQ(count(err, head), 2) << err;
        EXPECT_EQ(count(err, r.says), 1) << err;
        EXPECT_NE(err.find(head + "not saved"), std::string::npos) << err;
        int32_t present = 0, dirty = 0;
        psx_card_get_status(0, nullptr, nullptr, &present, &dirty);
        EXPECT_EQ(dirty, 1) << r.name;

        // Lift the fault.
        g_write_errno = 0;
        setrlimit(RLIMIT_FSIZE, &old_limit);
        if (!strcmp(r.name, "read-only file")) chmod(p.c_str(), 0644);
        if (!strcmp(r.name, "replaced")) continue;  // never overwritten during this run
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_card_flush_all(), 0) << r.name;
        const std::string again = testing::internal::GetCapturedStderr();
        EXPECT_NE(again.find(head + "saved again"), std::string::npos) << again;
        EXPECT_EQ(read_file(p), with_frame(with_frame(with_frame(blank_card(), 64, pattern(1)), 65, pattern(2)), 66,
                                            pattern(3)))
            << r.name;
    }
}

// The folder refuses new files: an existing card loads and its saves are
// written over it in place (never truncated) when the file is writable; a
// missing card stays absent.
TEST_F(CardFiles, ReadOnlyFolder) {
    ASSERT_TRUE(disc_kit::write_file(card1(), blank_card()));
    const ino_t ino = [&] {
        struct stat st;
        stat(card1().c_str(), &st);
        return st.st_ino;
    }();
    g_refuse_temporary = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_card_open_default(dir.path().c_str()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_card_present(1), 0);
    EXPECT_NE(err.find("memory card 2: " + card2() + ": cannot create"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(card2()));

    EXPECT_EQ(save(0, 64, pattern(4)), 0);
    EXPECT_EQ(read_file(card1()), with_frame(blank_card(), 64, pattern(4)));
    struct stat st;
    ASSERT_EQ(stat(card1().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);

    chmod(card1().c_str(), 0444);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save(0, 65, pattern(5)), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not writable"), std::string::npos) << err;
    EXPECT_EQ(read_file(card1()), with_frame(blank_card(), 64, pattern(4)));
}

// The process dies in the middle of a save: the next start loads the last
// complete image; the leftover temporary file is never read.
TEST_F(CardFiles, CrashInTheMiddleOfASave) {
    ASSERT_EQ(psx_card_open_default(dir.path().c_str()), 2);
    ASSERT_EQ(save(0, 64, pattern(1)), 0);
    const std::vector<uint8_t> good = read_file(card1());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        g_written = 0;
        g_exit_after = 65536;
        psx_card_write_frame(0, 65, pattern(2).data());
        psx_card_flush(0);
        _exit(3);  // not reached: the write ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(card1()), good);
    EXPECT_TRUE(leftover_temporary(dir.path()));
    EXPECT_EQ(psx_card_open_default(dir.path().c_str()), 2);
    uint8_t f[128];
    ASSERT_EQ(psx_card_read_frame(0, 64, f), 0);
    EXPECT_EQ(std::vector<uint8_t>(f, f + 128), pattern(1));
    ASSERT_EQ(psx_card_read_frame(0, 65, f), 0);
    EXPECT_EQ(std::vector<uint8_t>(f, f + 128), std::vector<uint8_t>(128, 0xFF));
}

TEST_F(CardFiles, OpeningAgainFirstSavesWhatIsUnsaved) {
    ASSERT_EQ(psx_card_open_default(dir.path().c_str()), 2);
    g_write_errno = EIO;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save(1, 100, pattern(6)), -1);
    g_write_errno = 0;
    EXPECT_EQ(psx_card_open_default(dir.path().c_str()), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(card2()), with_frame(blank_card(), 100, pattern(6)));
}

TEST_F(CardFiles, SlotsAndStatus) {
    const CardSlotConfig cfg[2] = {{nullptr, 0}, {"", 1}};
    EXPECT_EQ(psx_card_open_slots(dir.path().c_str(), cfg), 1);
    EXPECT_FALSE(std::filesystem::exists(card1()));
    const char *path = nullptr;
    uint8_t magic[2] = {0, 0};
    int32_t present = -1, dirty = -1;
    EXPECT_EQ(psx_card_get_status(1, &path, magic, &present, &dirty), 0);
    EXPECT_EQ(std::string(path), card2());
    EXPECT_EQ(magic[0], 'M');
    EXPECT_EQ(magic[1], 'C');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(psx_card_get_status(2, &path, magic, &present, &dirty), -1);
    uint8_t out[16];
    EXPECT_EQ(psx_card_copy_image(1, 131070, 16, out), 2);
    EXPECT_EQ(psx_card_copy_image(1, 131072, 16, out), 0);
    EXPECT_EQ(psx_card_copy_image(0, 0, 16, out), 0);
    EXPECT_EQ(psx_card_copy_image(1, 0, 0, out), 0);
    EXPECT_EQ(psx_card_copy_image(1, 0, 2, nullptr), 0);
    // No folder and no paths: nothing present, nothing created.
    EXPECT_EQ(psx_card_open_slots(nullptr, nullptr), 0);
    // A path longer than 512 characters is kept whole.
    std::string deep = dir.path();
    while (deep.size() < 600) deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
    EXPECT_EQ(psx_card_open_default(deep.c_str()), 2);
    EXPECT_EQ(read_file(deep + "/card1.mcd"), blank_card());
}

TEST_F(CardFiles, LauncherInspectAndCreate) {
    CardFileInfo info;
    EXPECT_EQ(psx_card_inspect_file(card1().c_str(), nullptr), -1);
    EXPECT_EQ(psx_card_inspect_file(card1().c_str(), &info), 0);
    EXPECT_EQ(info.exists, 0);
    EXPECT_EQ(info.total, 15);

    ASSERT_EQ(psx_card_create_blank_file(card1().c_str()), 0);
    EXPECT_EQ(read_file(card1()), blank_card());
    EXPECT_EQ(psx_card_inspect_file(card1().c_str(), &info), 0);
    struct stat st;
    ASSERT_EQ(stat(card1().c_str(), &st), 0);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.used, 0);
    EXPECT_EQ(info.total, 15);
    EXPECT_EQ(info.mtime, (int64_t)st.st_mtime);
    EXPECT_EQ(info.bytes_read, 131072);

    std::vector<uint8_t> used = blank_card();
    used[128] = 0x51;
    ASSERT_TRUE(disc_kit::write_file(card2(), used));
    EXPECT_EQ(psx_card_inspect_file(card2().c_str(), &info), 0);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.used, 1);
    EXPECT_EQ(info.used_flags[0], 1);
    EXPECT_EQ(info.used_flags[1], 0);

    // Over an existing file.
    ASSERT_EQ(psx_card_create_blank_file(card2().c_str()), 0);
    EXPECT_EQ(read_file(card2()), blank_card());

    const std::string small = dir / "small.mcd";
    ASSERT_TRUE(disc_kit::write_file(small, std::vector<uint8_t>(131071, 0)));
    EXPECT_EQ(psx_card_inspect_file(small.c_str(), &info), 0);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.bytes_read, 131071);

    const std::string fifo = dir / "fifo.mcd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(psx_card_inspect_file(fifo.c_str(), &info), 0);
    EXPECT_EQ(info.exists, 0);

    // A failing creation keeps the old file whole and leaves nothing partial.
    ASSERT_TRUE(disc_kit::write_file(card2(), used));
    g_write_errno = ENOSPC;
    EXPECT_EQ(psx_card_create_blank_file(card2().c_str()), -1);
    g_write_errno = 0;
    EXPECT_EQ(read_file(card2()), used);
    EXPECT_FALSE(leftover_temporary(dir.path()));
    EXPECT_EQ(psx_card_create_blank_file(""), -1);
    EXPECT_EQ(psx_card_create_blank_file(nullptr), -1);
}

}  // namespace
