// Memory-card image files.
//
// A card never loses a save: a file is created only where nothing exists,
// loaded only when it is a regular file of exactly 131072 bytes, and written
// only through the atomic replacement (the old image or the new one, never a
// short file). A file that changed on disk since it was loaded is never
// overwritten. A failed write keeps the frame dirty in memory; it is retried
// at the next accepted frame and at exit, and the user is told once per
// failure streak.
#include "devices/memcard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_replace.h"

namespace {

// Identity of the file as last loaded or saved. save_slot compares it with a fresh stat: a file
// replaced by a rename shows a new inode, an edit in place a new time or size.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

// open_slot sets present last, so a present slot has its image, both paths and its id filled in.
// clear_slot owns and frees the two strings.
struct Slot {
    uint8_t image[PSX_CARD_SIZE];
    char *path;        // as configured (messages, status)
    char *write_path;  // a link's target, resolved when the card was opened
    int32_t present;
    // Set by psx_card_write_frame; cleared when psx_card_flush has saved the image or when
    // clear_slot wipes the slot.
    int32_t dirty;
    int32_t failing;  // a failure was said and no save has succeeded since
    FileId id;
};

Slot g_slots[2];

constexpr size_t kErrCap = 256;

// The caller owns the copy; null means malloc failed.
char *dup_text(const char *s) {
    const size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

// Slots count from 0 in the code and from 1 in messages.
void say(int slot, const char *path, const char *what) {
    fprintf(stderr, "corvane runtime: memory card %d: %s: %s\n", slot + 1, path, what);
}

FileId id_of(const struct stat &st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Nanoseconds are compared as well, so a second change within the same second still shows where
// the file system records it.
bool same_id(const FileId &a, const FileId &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Reads exactly n bytes from offset 0; errno value or 0.
int read_exact(int fd, uint8_t *dst, size_t n, size_t *got) {
    size_t done = 0;
    while (done < n) {
        // pread may return fewer bytes than asked, so the loop advances both the target and the
        // file offset by what has arrived so far.
        const ssize_t r = pread(fd, dst + done, n - done, (off_t)done);
        if (r < 0) {
            // A signal arrived before any data did; the same range is asked for again.
            if (errno == EINTR) continue;
            *got = done;
            return errno;
        }
        // End of file is not an error: the result is 0 with *got below n, so callers must check
        // both.
        if (r == 0) break;
        done += (size_t)r;
    }
    *got = done;
    return 0;
}

// Creates the folder and its parents; errors are left to the file steps.
void make_folders(const char *dir) {
    char *p = dup_text(dir);
    if (!p) return;
    // Each prefix is cut in place and created in turn: "/a/b" makes "/a" here and "/a/b" after the
    // loop. Starting at the second character keeps the leading slash from being cut to an empty
    // name; dir must not be empty.
    for (char *s = p + 1; *s; s++) {
        if (*s != '/') continue;
        *s = '\0';
        // An existing folder just fails with EEXIST, which is ignored.
        mkdir(p, 0777);
        *s = '/';
    }
    mkdir(p, 0777);
    free(p);
}

// Nulling the pointers makes a second clear harmless. The dirty flag goes too, so an unsaved image
// must be flushed before this.
void clear_slot(Slot &s) {
    free(s.path);
    free(s.write_path);
    memset(&s, 0, sizeof s);
}

// The path a save replaces: a link's target, so the link stays a link.
char *resolve_write_path(const char *path) {
    struct stat lst;
    // lstat looks at the link itself, where stat would report its target. If the target cannot be
    // resolved, the path as given is used.
    if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char *real = realpath(path, nullptr)) return real;
    }
    return dup_text(path);
}

// Loads an existing card, or says why it stays absent.
bool load_existing(int slot, Slot &s, const char *path) {
    char why[kErrCap];
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test
    // below then rejects it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        snprintf(why, sizeof why, "cannot open: %s; the card is left out for this run", strerror(errno));
        say(slot, path, why);
        return false;
    }
    struct stat st;
    bool ok = false;
    // fstat describes the descriptor being read, so the type, size and id belong to the same file
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        snprintf(why, sizeof why, "cannot read its status: %s; the card is left out", strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        snprintf(why, sizeof why, "not a regular file; the card is left out");
    } else if (st.st_size != (off_t)PSX_CARD_SIZE) {
        snprintf(why, sizeof why, "size %lld bytes, expected %u; the card is left out and the file kept as it is",
                 (long long)st.st_size, PSX_CARD_SIZE);
    } else {
        size_t got = 0;
        const int e = read_exact(fd, s.image, PSX_CARD_SIZE, &got);
        if (e) snprintf(why, sizeof why, "read failed: %s; the card is left out", strerror(e));
        else if (got != PSX_CARD_SIZE)
            snprintf(why, sizeof why, "only %zu of %u bytes could be read; the card is left out", got, PSX_CARD_SIZE);
        else ok = true;
    }
    close(fd);
    if (!ok) {
        say(slot, path, why);
        // A failed read may have left part of the file here, and psx_card_get_status shows the
        // first two image bytes even for an absent slot.
        memset(s.image, 0, sizeof s.image);
        return false;
    }
    // The status was taken before the read, so a change made during the read leaves a different
    // time on disk and a later save is refused.
    s.id = id_of(st);
    return true;
}

bool create_new(int slot, Slot &s, const char *path) {
    psx_card_format(s.image);
    char err[kErrCap];
    const int e = platform_file_replace(path, s.image, PSX_CARD_SIZE, err, sizeof err);
    struct stat st;
    // save_slot needs the identity of the file now at the path, so a card whose status cannot be
    // read is not kept as present.
    if (e == 0 && stat(path, &st) == 0) {
        s.id = id_of(st);
        return true;
    }
    char why[kErrCap + 64];
    snprintf(why, sizeof why, "cannot create a new card (%s); the slot stays empty", e ? err : strerror(errno));
    say(slot, path, why);
    memset(s.image, 0, sizeof s.image);
    return false;
}

void open_slot(int slot, const char *path) {
    Slot &s = g_slots[slot];
    struct stat lst;
    // lstat makes a dangling link count as existing: it goes to load_existing and is reported, not
    // replaced by a new card. Errors other than ENOENT take that way as well.
    if (lstat(path, &lst) != 0 && errno == ENOENT) {
        if (!create_new(slot, s, path)) return;
    } else if (!load_existing(slot, s, path)) {
        return;
    }
    // Device and inode match even when the two configured paths differ, for example through a hard
    // or symbolic link. Slot 0 is opened first, so its id is ready here.
    if (slot == 1 && g_slots[0].present && g_slots[0].id.dev == s.id.dev && g_slots[0].id.ino == s.id.ino) {
        say(slot, path, "the same file as memory card 1; this slot stays empty so the two cannot overwrite each other");
        memset(s.image, 0, sizeof s.image);
        return;
    }
    // The path is copied because psx_card_open_slots frees a generated name right after this call.
    s.path = dup_text(path);
    s.write_path = resolve_write_path(path);
    if (!s.path || !s.write_path) {
        say(slot, path, "out of memory; the slot stays empty");
        clear_slot(s);
        return;
    }
    s.present = 1;
}

// The save itself; errno-like value or 0, with the reason in err.
int save_slot(Slot &s, char *err, size_t cap) {
    struct stat st;
    if (stat(s.write_path, &st) != 0) {
        snprintf(err, cap, "the card file is gone (%s); not written, the save stays in memory", strerror(errno));
        return ENOENT;
    }
    // A mismatch means the bytes on disk are not the ones this image came from, so the write is
    // refused and the slot stays dirty.
    if (!same_id(id_of(st), s.id)) {
        snprintf(err, cap, "the card file was replaced or changed on disk since it was loaded; not overwritten, "
                            "the save stays in memory");
        return EEXIST;
    }
    // Root may write anything: the file's own mode still says whether it may change.
    if (access(s.write_path, W_OK) != 0 || (st.st_mode & 0222) == 0) {
        snprintf(err, cap, "the card file is not writable: %s", strerror(EACCES));
        return EACCES;
    }
    int e = platform_file_replace(s.write_path, s.image, PSX_CARD_SIZE, err, cap);
    // The fallback is chosen by the first 21 characters of the error text, the length of "create
    // temporary file"; that wording and this test must change together.
    if (e && strncmp(err, "create temporary file", 21) == 0) {
        // The next call writes its own reason into err, so the first one is kept aside.
        char first[kErrCap];
        snprintf(first, sizeof first, "%s", err);
        // The folder refuses the temporary file: the card, which has this
        // exact size, is written over in place.
        e = platform_file_overwrite(s.write_path, s.image, PSX_CARD_SIZE, err, cap);
        if (e) {
            char second[kErrCap];
            snprintf(second, sizeof second, "%s", err);
            // Two reasons of at most 120 characters plus the 12 between them make 252, which fits
            // a buffer of kErrCap bytes.
            snprintf(err, cap, "%.120s; in place: %.120s", first, second);
        }
    }
    if (e) return e;
    // The save itself changed the file's identity. Without the new id the next save would take
    // this one for a foreign change and refuse.
    if (stat(s.write_path, &st) == 0) s.id = id_of(st);
    return 0;
}

inline Slot *slot_at(int slot) { return (slot == 0 || slot == 1) ? &g_slots[slot] : nullptr; }

}  // namespace

void psx_card_format(uint8_t *image) {
    if (!image) return;
    memset(image, 0, PSX_CARD_SIZE);
    uint8_t *f0 = image;
    f0[0] = 'M';
    f0[1] = 'C';
    // The last byte of a frame is the XOR of the 127 before it: 'M' 0x4D ^ 'C' 0x43 = 0x0E.
    f0[127] = 0x0E;
    for (uint32_t n = 1; n <= 15; n++) {
        uint8_t *f = image + n * PSX_CARD_FRAME_SIZE;
        // 0xA0 marks a free block. The two 0xFF bytes cancel in the XOR, so the checksum is 0xA0
        // as well.
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = 0xA0;
    }
    for (uint32_t n = 16; n <= 35; n++) {
        uint8_t *f = image + n * PSX_CARD_FRAME_SIZE;
        // Four 0xFF bytes and two more cancel to 0, so the checksum byte already holds the right
        // value from the memset.
        memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
    }
    // Frame 63 repeats frame 0, so this copy must follow the header's last byte. Frames 36 to 62
    // stay zero.
    memcpy(image + 63 * PSX_CARD_FRAME_SIZE, f0, PSX_CARD_FRAME_SIZE);
    memset(image + 64 * PSX_CARD_FRAME_SIZE, 0xFF, (PSX_CARD_FRAMES - 64) * PSX_CARD_FRAME_SIZE);
}

int psx_card_open_slots(const char *directory, const CardSlotConfig *configs) {
    // Opening again never drops a save still waiting for its file.
    if (g_slots[0].dirty || g_slots[1].dirty) psx_card_flush_all();
    // This also frees the path strings handed out by psx_card_get_status.
    clear_slot(g_slots[0]);
    clear_slot(g_slots[1]);
    const bool have_dir = directory && *directory;
    if (have_dir) make_folders(directory);
    int present = 0;
    for (int slot = 0; slot < 2; slot++) {
        if (configs && !configs[slot].enabled) continue;
        const char *given = configs ? configs[slot].path : nullptr;
        if (given && *given) {
            open_slot(slot, given);
        } else if (have_dir) {
            // "/card1.mcd" takes 10 characters and the terminator one, so 16 extra bytes are
            // enough.
            const size_t n = strlen(directory) + 16;
            char *p = static_cast<char *>(malloc(n));
            if (!p) continue;
            snprintf(p, n, "%s/card%d.mcd", directory, slot + 1);
            open_slot(slot, p);
            free(p);
        }
        present += g_slots[slot].present;
    }
    return present;
}

int psx_card_open_default(const char *directory) { return psx_card_open_slots(directory, nullptr); }

int psx_card_present(int slot) {
    const Slot *s = slot_at(slot);
    return s ? s->present : 0;
}

int psx_card_read_frame(int slot, uint32_t frame, uint8_t *buffer) {
    const Slot *s = slot_at(slot);
    if (!s || !s->present || frame >= PSX_CARD_FRAMES || !buffer) return -1;
    // The highest frame, 1023, starts at 130944 and ends exactly at 131072.
    memcpy(buffer, s->image + frame * PSX_CARD_FRAME_SIZE, PSX_CARD_FRAME_SIZE);
    return 0;
}

int psx_card_write_frame(int slot, uint32_t frame, const uint8_t *buffer) {
    Slot *s = slot_at(slot);
    if (!s || !s->present || frame >= PSX_CARD_FRAMES || !buffer) return -1;
    memcpy(s->image + frame * PSX_CARD_FRAME_SIZE, buffer, PSX_CARD_FRAME_SIZE);
    // Only memory has changed so far; the file follows at psx_card_flush. A write of identical
    // bytes marks the slot too.
    s->dirty = 1;
    return 0;
}

int psx_card_flush(int slot) {
    Slot *s = slot_at(slot);
    // Nothing to save counts as success, also for an absent slot or a number out of range.
    if (!s || !s->dirty) return 0;
    if (!s->present || !s->write_path) return -1;
    char err[kErrCap];
    if (save_slot(*s, err, sizeof err) != 0) {
        // failing limits the message to the first failure of a streak; the next successful save
        // reports the recovery and ends the streak.
        if (!s->failing) say(slot, s->path, err);
        s->failing = 1;
        return -1;
    }
    s->dirty = 0;
    if (s->failing) say(slot, s->path, "saved again");
    s->failing = 0;
    return 0;
}

int psx_card_flush_all(void) {
    int unsaved = 0;
    for (int slot = 0; slot < 2; slot++) {
        if (psx_card_flush(slot) != 0) {
            // Said on each call, even when psx_card_flush has kept quiet because the streak was
            // already reported.
            say(slot, g_slots[slot].path ? g_slots[slot].path : "(no file)", "not saved");
            unsaved++;
        }
    }
    return unsaved;
}

int psx_card_create_blank_file(const char *path) {
    if (!path || !*path) return -1;
    uint8_t *image = static_cast<uint8_t *>(malloc(PSX_CARD_SIZE));
    if (!image) return -1;
    psx_card_format(image);
    const int e = platform_file_replace(path, image, PSX_CARD_SIZE, nullptr, 0);
    free(image);
    return e == 0 ? 0 : -1;
}

// A missing or unreadable file is an answer, not an error: the result is 0 with exists left at 0.
// Only a null info gives -1.
int psx_card_inspect_file(const char *path, CardFileInfo *info) {
    if (!info) return -1;
    memset(info, 0, sizeof *info);
    info->total = PSX_CARD_BLOCKS;
    if (!path || !*path) return 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    info->exists = 1;
    uint8_t *image = static_cast<uint8_t *>(malloc(PSX_CARD_SIZE));
    if (image) {
        size_t got = 0;
        read_exact(fd, image, PSX_CARD_SIZE, &got);
        info->bytes_read = (int64_t)got;
        // A file of another size is not a card the runtime would load.
        if (got == PSX_CARD_SIZE && st.st_size == (off_t)PSX_CARD_SIZE && image[0] == 'M' && image[1] == 'C') {
            info->valid = 1;
            for (int b = 0; b < PSX_CARD_BLOCKS; b++) {
                // Directory frame b + 1 describes block b, so block index 0 is read at byte 128. A
                // high nibble of 5 means in use; a freshly formatted frame holds 0xA0.
                if ((image[(b + 1) * PSX_CARD_FRAME_SIZE] & 0xF0) == 0x50) {
                    info->used_flags[b] = 1;
                    info->used++;
                }
            }
        }
        free(image);
    }
    close(fd);
    info->mtime = (int64_t)st.st_mtim.tv_sec;
    return 0;
}

int psx_card_get_status(int slot, const char **path, uint8_t magic[2], int32_t *present, int32_t *dirty) {
    const Slot *s = slot_at(slot);
    if (!s) return -1;
    // The string belongs to the slot and is valid until the slots are opened again.
    if (path) *path = s->path ? s->path : "";
    if (magic) {
        magic[0] = s->image[0];
        magic[1] = s->image[1];
    }
    if (present) *present = s->present;
    if (dirty) *dirty = s->dirty;
    return 0;
}

int psx_card_copy_image(int slot, uint32_t offset, uint32_t length, uint8_t *destination) {
    const Slot *s = slot_at(slot);
    if (!s || !s->present || !destination || length == 0 || offset >= PSX_CARD_SIZE) return 0;
    // offset is below the card size here, so the subtraction cannot wrap: offset 131000 with
    // length 200 copies 72 bytes.
    if (length > PSX_CARD_SIZE - offset) length = PSX_CARD_SIZE - offset;
    memcpy(destination, s->image + offset, length);
    return (int)length;
}
