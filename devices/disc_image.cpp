// Disc image backend. The image is read through a plain descriptor with
// positioned reads: no stream state can leak from one failed read into the
// next, and offsets are 64-bit (a raw image may pass 4 GiB). The layout
// (raw or cooked) and the size are taken when the image opens; a file that
// shrinks afterwards only makes the reads past its new end fail.
#include "devices/disc_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

static_assert(sizeof(off_t) == 8, "disc images need 64-bit file offsets");

namespace {

constexpr int kRaw = PSX_DISC_RAW_SECTOR;
constexpr int kCooked = PSX_DISC_COOKED_SECTOR;
constexpr int kRawUserOffset = 24;  // 12 sync, 4 header, 8 subheader bytes
constexpr int kLabelSector = 16;
// No valid cue line comes near this (a path is at most 4096 bytes); longer
// lines are skipped so a cue without line feeds cannot grow memory unbounded.
constexpr size_t kMaxCueLine = 65536;
// Track starts are i32, so any offset beyond this is as good as infinite.
constexpr int64_t kOffsetCap = int64_t{1} << 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string upper_copy(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = upper(c);
    return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) i++;
        size_t j = i;
        while (j < line.size() && !is_space(line[j])) j++;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Decimal digits only, value in [lo, hi]; never overflows however long.
bool parse_ranged(std::string_view s, int lo, int hi, int *out) {
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = static_cast<int>(v);
    return true;
}

bool is_binary_file_line(std::string_view line) {
    const std::string up = upper_copy(line);
    return up.find("FILE") != std::string::npos && up.find("BINARY") != std::string::npos;
}

bool path_exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string folder_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string join(const std::string &dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// Folder listings read while one cue sheet is opened, by folder path: a sheet
// of many FILE lines reads each folder once, not once per line.
using FolderListings = std::map<std::string, std::vector<std::string>>;

void read_folder(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
}

// Finds rel below dir, matching each missing component without regard to
// letter case (cue sheets made on Windows rarely match the case on disk).
// Falls back to the plain join, which then fails to open.
std::string find_in_folder(const std::string &dir, std::string_view rel, FolderListings *listings) {
    const std::string direct = join(dir, rel);
    if (path_exists(direct)) return direct;
    std::string cur = dir;
    size_t i = 0;
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        const std::string_view comp = rel.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        std::string next = join(cur, comp);
        if (!path_exists(next)) {
            if (comp == "..") return direct;
            std::vector<std::string> own;
            const std::vector<std::string> *names = &own;
            if (listings) {
                const auto [it, fresh] = listings->try_emplace(cur);
                if (fresh) read_folder(cur, it->second);
                names = &it->second;
            } else {
                read_folder(cur, own);
            }
            std::string best;
            // Several names may differ only in case: take the smallest, so the
            // choice does not depend on directory order.
            for (const std::string &n : *names)
                if (equal_ci(n, comp) && (best.empty() || n < best)) best = n;
            if (best.empty()) return direct;
            next = join(cur, best);
        }
        cur = std::move(next);
    }
    return cur;
}

int64_t regular_file_size(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool has_sync_pattern(int fd) {
    static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint8_t head[12];
    return psx_disc_file_read(fd, 0, head, sizeof head) == sizeof head && std::memcmp(head, kSync, sizeof head) == 0;
}

// Sectors per read-ahead window: 37632 bytes of a raw image.
constexpr int kAheadSectors = 16;

// Bytes [at, at + length) of sector lba into buffer, through the read-ahead
// window; false when the file ends before them. The window is read again
// whenever it does not hold the bytes, so a file cut short after it opened
// fails from the next sector outside the window on; bytes it gained are
// never read (the layout and the sector count are those of the open).
bool read_in_sector(const DiscImage *d, int32_t lba, int at, uint8_t *buffer, int length) {
    const int64_t start = int64_t{lba} * d->sector_bytes;
    const int64_t first = start + at;
    auto held = [&] {
        return first >= d->ahead_start && first + length <= d->ahead_start + static_cast<int64_t>(d->ahead_bytes);
    };
    if (!held()) {
        // Past the end the file had when it opened: nothing to ask it.
        if (first + length > d->size) return false;
        if (d->ahead.empty()) d->ahead.resize(static_cast<size_t>(kAheadSectors) * kRaw);
        d->ahead_start = start;
        d->ahead_bytes = psx_disc_file_read(d->stream, start, d->ahead.data(),
                                            static_cast<size_t>(kAheadSectors) * static_cast<size_t>(d->sector_bytes));
        if (!held()) return false;
    }
    std::memcpy(buffer, d->ahead.data() + (first - d->ahead_start), static_cast<size_t>(length));
    return true;
}

void forget_ahead(DiscImage *d) {
    d->ahead_start = 0;
    d->ahead_bytes = 0;
}

// Size and bytes per sector of the open image, measured once: sector reads
// are the hot path of a load, and a system call per read to look again would
// cost as much as the read itself. A size that is a multiple of 2352 is raw
// only when sector 0 carries the sync pattern or the size cannot be a whole
// number of 2048-byte sectors, so a cooked image of 147n sectors is not
// mistaken for a raw one.
// A cue sheet that gives the first track's mode decides the layout: a raw
// image whose last sector was cut short is still raw.
void measure_layout(DiscImage *d, int cue_bytes) {
    const int64_t size = psx_disc_file_size(d->stream);
    d->size = size;
    if (size < 0) d->sector_bytes = 0;
    else if (cue_bytes != 0) d->sector_bytes = cue_bytes;
    else if (size % kRaw == 0 && (size % kCooked != 0 || has_sync_pattern(d->stream))) d->sector_bytes = kRaw;
    else d->sector_bytes = kCooked;
}

std::string locate(std::string_view cue_path, std::string_view name, FolderListings *listings);

struct CueState {
    FolderListings folders;
    std::string cue_path;
    std::string first_file;
    std::string previous_file;
    bool have_file = false;
    int64_t offset = 0;
    int track = -1;
    bool audio = false;
    // Bytes per sector the first track of the first file gives (0: a mode
    // that does not say, or no track yet).
    int first_mode_bytes = 0;
    bool first_track_seen = false;
};

// "MODE1/2352", "MODE2/2352" and "AUDIO" are raw sectors, "MODE1/2048" and
// "MODE2/2048" cooked ones; any other mode leaves the layout to the image.
int mode_bytes(std::string_view mode) {
    const std::string m = upper_copy(mode.substr(0, 31));
    if (m == "AUDIO") return kRaw;
    if (m.size() > 5 && m.compare(m.size() - 5, 5, "/2352") == 0) return kRaw;
    if (m.size() > 5 && m.compare(m.size() - 5, 5, "/2048") == 0) return kCooked;
    return 0;
}

void cue_line(CueState &s, std::string_view line, std::vector<DiscTrack> &tracks) {
    if (is_binary_file_line(line)) {
        const std::string name = psx_disc_cue_file_name(line);
        if (name.empty()) return;
        const std::string file = locate(s.cue_path, name, &s.folders);
        if (s.have_file) {
            const int64_t size = regular_file_size(s.previous_file);
            if (size >= 0) s.offset = std::min(s.offset + size / kRaw, kOffsetCap);
        } else {
            s.first_file = file;
            s.have_file = true;
        }
        s.previous_file = file;
        return;
    }
    const std::vector<std::string_view> w = split_words(line);
    if (w.size() >= 3 && equal_ci(w[0], "TRACK")) {
        int number;
        if (!parse_ranged(w[1], 1, 99, &number)) return;
        s.track = number;
        s.audio = upper_copy(w[2].substr(0, 31)).find("AUDIO") != std::string::npos;
        if (s.have_file && !s.first_track_seen && s.previous_file == s.first_file) {
            s.first_track_seen = true;
            s.first_mode_bytes = mode_bytes(w[2]);
        }
        return;
    }
    if (w.size() >= 3 && equal_ci(w[0], "INDEX")) {
        int index;
        if (!parse_ranged(w[1], 0, 99, &index)) return;
        const std::string_view msf = w[2];
        const size_t c1 = msf.find(':');
        const size_t c2 = c1 == std::string_view::npos ? c1 : msf.find(':', c1 + 1);
        if (c2 == std::string_view::npos) return;
        int mm, ss, ff;
        if (!parse_ranged(msf.substr(0, c1), 0, 99, &mm) || !parse_ranged(msf.substr(c1 + 1, c2 - c1 - 1), 0, 59, &ss) ||
            !parse_ranged(msf.substr(c2 + 1), 0, 74, &ff))
            return;
        if (index != 1 || s.track <= 0) return;
        // The MSF counts sectors from the start of its file; no lead-in.
        const int64_t start = int64_t{mm} * 4500 + int64_t{ss} * 75 + ff + s.offset;
        if (start > INT32_MAX) return;
        tracks.push_back(DiscTrack{s.track, s.audio, static_cast<int32_t>(start)});
        s.track = -1;
    }
}

}  // namespace

// ---- shared file and cue helpers ----

int psx_disc_file_open(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return -1;
    const std::string p(path);
    // Look before opening: opening a FIFO or a device can block or act.
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    // The name may have been replaced in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t psx_disc_file_size(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

size_t psx_disc_file_read(int fd, int64_t offset, void *buffer, size_t length) {
    if (fd < 0 || offset < 0 || !buffer) return 0;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, p + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool psx_disc_is_cue_path(std::string_view path) {
    return path.size() >= 4 && equal_ci(path.substr(path.size() - 4), ".cue");
}

bool psx_disc_cue_lines(std::string_view cue_path, const std::function<bool(std::string_view)> &fn) {
    const int fd = psx_disc_file_open(cue_path);
    if (fd < 0) return false;
    std::vector<char> chunk(65536);
    std::string line;
    bool overlong = false;
    bool go_on = true;
    int64_t pos = 0;
    auto finish_line = [&]() {
        if (!overlong) {
            std::string_view l = line;
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            go_on = fn(l);
        }
        line.clear();
        overlong = false;
    };
    while (go_on) {
        const size_t n = psx_disc_file_read(fd, pos, chunk.data(), chunk.size());
        if (n == 0) break;
        pos += static_cast<int64_t>(n);
        for (size_t i = 0; i < n && go_on; i++) {
            const char c = chunk[i];
            if (c == '\n') {
                finish_line();
            } else if (!overlong) {
                if (line.size() >= kMaxCueLine) {
                    overlong = true;
                    line.clear();
                } else {
                    line.push_back(c);
                }
            }
        }
    }
    if (go_on && (!line.empty() || overlong)) finish_line();
    ::close(fd);
    return true;
}

std::string psx_disc_cue_file_name(std::string_view line) {
    if (!is_binary_file_line(line)) return {};
    const size_t file_pos = upper_copy(line).find("FILE");
    const size_t q1 = line.find('"', file_pos);
    if (q1 != std::string_view::npos) {
        const size_t q2 = line.find('"', q1 + 1);
        if (q2 != std::string_view::npos && q2 > q1 + 1) return std::string(line.substr(q1 + 1, q2 - q1 - 1));
    }
    size_t i = file_pos + 4;
    while (i < line.size() && is_space(line[i])) i++;
    size_t j = i;
    while (j < line.size() && !is_space(line[j])) j++;
    return std::string(line.substr(i, j - i));
}

std::string psx_disc_cue_locate(std::string_view cue_path, std::string_view name) {
    return locate(cue_path, name, nullptr);
}

int32_t psx_disc_cue_sector_bytes(std::string_view cue_path) {
    if (!psx_disc_is_cue_path(cue_path)) return 0;
    CueState s;
    s.cue_path = std::string(cue_path);
    std::vector<DiscTrack> tracks;
    if (!psx_disc_cue_lines(cue_path, [&](std::string_view line) {
            cue_line(s, line, tracks);
            return !s.first_track_seen;
        }))
        return 0;
    return s.first_mode_bytes;
}

namespace {

std::string locate(std::string_view cue_path, std::string_view name, FolderListings *listings) {
    std::string n(name);
    for (char &c : n)
        if (c == '\\') c = '/';
    const std::string dir = folder_of(cue_path);
    if (n.find('\0') != std::string::npos) return join(dir, n);
    if (n.size() >= 2 && is_alpha(n[0]) && n[1] == ':') {
        // A Windows drive path means nothing here: look for the file itself
        // beside the cue sheet.
        const size_t slash = n.rfind('/');
        const std::string base = slash == std::string::npos ? n.substr(2) : n.substr(slash + 1);
        return find_in_folder(dir, base, listings);
    }
    if (!n.empty() && n[0] == '/') return n;
    return find_in_folder(dir, n, listings);
}

}  // namespace

// ---- the image ----

void psx_disc_image_init(DiscImage *d) {
    if (!d) return;
    d->stream = -1;
    d->open = false;
    d->size = -1;
    d->sector_bytes = 0;
    forget_ahead(d);
    d->volume_label.clear();
    d->image_path.clear();
    d->root_extent = 0;
    d->root_size = 0;
    d->tracks.clear();
}

void psx_disc_image_close(DiscImage *d) {
    if (!d) return;
    if (d->stream >= 0) ::close(d->stream);
    d->stream = -1;
    d->open = false;
    d->size = -1;
    d->sector_bytes = 0;
    forget_ahead(d);
}

void psx_disc_image_destroy(DiscImage *d) {
    if (!d) return;
    psx_disc_image_close(d);
    std::vector<DiscTrack>().swap(d->tracks);
    std::vector<uint8_t>().swap(d->ahead);
    std::string().swap(d->volume_label);
    std::string().swap(d->image_path);
}

bool psx_disc_image_parse(DiscImage *d, const char *path) {
    if (!d) return false;
    psx_disc_image_close(d);
    d->tracks.clear();
    d->volume_label.clear();
    d->image_path.clear();
    d->root_extent = 0;
    d->root_size = 0;
    if (!path || !*path) return false;

    std::string image = path;
    int cue_bytes = 0;
    if (psx_disc_is_cue_path(image)) {
        CueState s;
        s.cue_path = path;
        std::vector<DiscTrack> &tracks = d->tracks;
        if (!psx_disc_cue_lines(s.cue_path, [&](std::string_view line) {
                cue_line(s, line, tracks);
                return true;
            }))
            return false;
        // A cue sheet that names no file has no image; its own text is not one.
        if (!s.have_file) return false;
        image = s.first_file;
        cue_bytes = s.first_mode_bytes;
    }
    if (d->tracks.empty()) d->tracks.push_back(DiscTrack{1, false, 0});

    d->image_path = image;
    const int fd = psx_disc_file_open(image);
    if (fd < 0) return false;
    d->stream = fd;
    d->open = true;
    measure_layout(d, cue_bytes);
    if (!psx_disc_image_read_label(d)) {
        d->volume_label.clear();
        d->root_extent = 0;
        d->root_size = 0;
    }
    return true;
}

bool psx_disc_image_read_cooked(const DiscImage *d, int32_t lba, uint8_t *buffer) {
    if (!d || !d->open || !buffer || lba < 0) return false;
    if (d->sector_bytes == 0) return false;
    return read_in_sector(d, lba, d->sector_bytes == kRaw ? kRawUserOffset : 0, buffer, kCooked);
}

bool psx_disc_image_read_label(DiscImage *d) {
    if (!d || !d->open) return false;
    uint8_t pvd[kCooked];
    if (!psx_disc_image_read_cooked(d, kLabelSector, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    d->volume_label.clear();
    for (int i = 40; i < 72; i++)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) d->volume_label.push_back(static_cast<char>(pvd[i]));
    auto le32 = [&](int at) {
        return uint32_t{pvd[at]} | uint32_t{pvd[at + 1]} << 8 | uint32_t{pvd[at + 2]} << 16 | uint32_t{pvd[at + 3]} << 24;
    };
    d->root_extent = le32(158);
    d->root_size = le32(166);
    return true;
}

bool psx_disc_image_is_open(const DiscImage *d) { return d && d->open; }

const char *psx_disc_image_volume_label(const DiscImage *d) { return d ? d->volume_label.c_str() : ""; }

const char *psx_disc_image_path(const DiscImage *d) { return d ? d->image_path.c_str() : ""; }

void psx_disc_image_root(const DiscImage *d, uint32_t *extent, uint32_t *size) {
    if (extent) *extent = d ? d->root_extent : 0;
    if (size) *size = d ? d->root_size : 0;
}

// ---- the null-tolerant entry points ----

DiscImage *psx_disc_open(const char *path) {
    DiscImage *d = new (std::nothrow) DiscImage;
    if (!d) return nullptr;
    psx_disc_image_init(d);
    if (!psx_disc_image_parse(d, path)) {
        psx_disc_image_destroy(d);
        delete d;
        return nullptr;
    }
    return d;
}

bool psx_disc_read_sector(const DiscImage *d, int32_t lba, uint8_t *buffer) {
    if (!d || !d->open || !buffer) return false;
    return psx_disc_image_read_cooked(d, lba, buffer);
}

bool psx_disc_read_raw_sector(const DiscImage *d, int32_t lba, uint8_t *buffer, int32_t length) {
    if (length < kRaw || !d || !d->open || !buffer || lba < 0) return false;
    if (d->sector_bytes != kRaw || d->size <= 0) return false;
    return read_in_sector(d, lba, 0, buffer, kRaw);
}

int32_t psx_disc_sector_count(const DiscImage *d) {
    if (!d || !d->open) return 0;
    const int bytes = d->sector_bytes;
    if (bytes == 0 || d->size <= 0) return 0;
    const int64_t count = d->size / bytes;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t psx_disc_track_count(const DiscImage *d) {
    if (!d) return 1;
    return d->tracks.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(d->tracks.size());
}

int32_t psx_disc_track_start(const DiscImage *d, int32_t track) {
    if (!d) return 0;
    for (const DiscTrack &t : d->tracks)
        if (t.number == track) return t.start;
    return 0;
}
