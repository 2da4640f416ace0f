// Disc fixture writers. Everything here follows the published CD and ISO9660
// layouts; nothing is copied from an existing disc.
#include "tests/support/disc_kit.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace disc_kit {
namespace {

constexpr size_t kSector = 2048;
// A raw sector is 12 sync bytes, 4 header bytes, 8 subheader bytes, 2048 data bytes, 4 EDC bytes
// and 276 ECC bytes, 2352 together.
constexpr size_t kRaw = 2352;

void put_le32(uint8_t *p, uint32_t v) {
    // Shifting the value out byte by byte gives the same disc image on a host of either byte
    // order.
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// ISO9660 stores many numbers twice, little-endian and then big-endian. The value 18 becomes 12 00
// 00 00 00 00 00 12 in hex, so the field takes 8 bytes.
void put_both32(uint8_t *p, uint32_t v) {
    put_le32(p, v);
    put_be32(p + 4, v);
}
void put_both16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// A d-character field padded with spaces.
void put_text(uint8_t *p, size_t width, std::string_view s) {
    // The whole field is blanked first, so a short text keeps its trailing spaces. A text longer
    // than the field is cut at width.
    std::memset(p, ' ', width);
    std::memcpy(p, s.data(), std::min(width, s.size()));
}
// "not specified" date-and-time: sixteen '0' digits and a zero zone byte.
void put_unset_date(uint8_t *p) {
    std::memset(p, '0', 16);
    p[16] = 0;
}

// One directory record; returns its length (even).
size_t dir_record(uint8_t *p, uint32_t extent, uint32_t size, bool directory, std::string_view name) {
    // Records must have an even length, and the fixed part is 33 bytes, so a name of even length
    // gets one pad byte. SYSTEM.CNF;1 has 12 characters and gives 33 + 12 + 1 = 46; the one-byte
    // names of the root entries give 34.
    const size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    std::memset(p, 0, len);
    // The length is stored in a single byte, so the name has to be short enough to keep the record
    // below 256 bytes.
    p[0] = static_cast<uint8_t>(len);
    put_both32(p + 2, extent);
    put_both32(p + 10, size);
    const uint8_t date[7] = {100, 1, 1, 0, 0, 0, 0};  // 2000-01-01 00:00:00 UTC
    std::memcpy(p + 18, date, 7);
    // Bit 1 of the flags marks a directory; a plain file has no flag set.
    p[25] = directory ? 2 : 0;
    put_both16(p + 28, 1);
    p[32] = static_cast<uint8_t>(name.size());
    std::memcpy(p + 33, name.data(), name.size());
    return len;
}

// Valid for 0 to 99, one decimal digit per half byte: 59 becomes 0x59.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, the field of the CD's P/Q codes.
uint8_t gf_mul(uint8_t a, uint8_t b) {
    // Multiplies by shift and add, where adding is XOR. Each turn doubles a, and when its top bit
    // falls out the field polynomial is folded back in as 0x1D, so 0x80 times 2 gives 0x1D. For 3
    // times 3, r goes from 3 to 3 ^ 6 = 5.
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}
uint8_t gf_pow2(int e) {
    static const auto table = [] {
        std::array<uint8_t, 255> t{};
        uint8_t r = 1;
        for (int i = 0; i < 255; i++, r = gf_mul(r, 2)) t[i] = r;
        return t;
    }();
    // The powers of 2 repeat after 255 steps, so the exponent is reduced to the table. It must not
    // be negative.
    return table[e % 255];
}
uint8_t gf_div3(uint8_t v) {
    // 3 = alpha + 1; its inverse found once by search.
    static const uint8_t inv3 = [] {
        for (int c = 1; c < 256; c++)
            if (gf_mul(3, static_cast<uint8_t>(c)) == 1) return static_cast<uint8_t>(c);
        // Not reached: every non-zero element of the field has an inverse, and for 3 the search
        // stops at 0xF4.
        return uint8_t{0};
    }();
    return gf_mul(v, inv3);
}

// Reed-Solomon parity over vectors of `count` symbols taken from the 2340
// bytes after the sync, `step` bytes apart (wrapping at `span`). The two
// parity symbols p0, p1 close each vector v so that sum(v) = 0 and
// sum(v[i] * alpha^(n-1-i)) = 0 with n = count + 2: writing S0 and S1 for the
// data sums, p0 + p1 = S0 and alpha*p0 + p1 = S1, so p0 = (S0 + S1) / 3.
void rs_parity(uint8_t *area, int vectors, int count, int first_mult, int step, int span, uint8_t *out) {
    for (int v = 0; v < vectors; v++) {
        // Vectors come in pairs, one for the low and one for the high byte of each 16-bit word.
        // Vector 3 is the high byte of pair 1: for P it starts at 1 * 2 + 1 = 3, for Q at 1 * 86 +
        // 1 = 87.
        int index = (v >> 1) * first_mult + (v & 1);
        uint8_t s0 = 0, s1 = 0;
        for (int m = 0; m < count; m++) {
            const uint8_t d = area[index];
            s0 ^= d;
            // The weights run down from alpha^(count + 1) to alpha^2, because the powers 1 and 0
            // belong to the two parity symbols. For P with 24 symbols that is 25 down to 2.
            s1 ^= gf_mul(d, gf_pow2(count + 1 - m));
            index += step;
            // One subtraction is enough because step is smaller than span. The Q diagonals need
            // it: the last pair starts at 25 * 86 = 2150, and 2150 + 88 = 2238 wraps to 2. The P
            // columns end below their span.
            if (index >= span) index -= span;
        }
        const uint8_t p0 = gf_div3(static_cast<uint8_t>(s0 ^ s1));
        out[v] = p0;
        // The first row of out holds every p0 and the second row every p1, so out takes 2 *
        // vectors bytes. From p0 + p1 = S0 follows p1 = p0 ^ S0, since addition and subtraction
        // are both XOR here.
        out[v + vectors] = static_cast<uint8_t>(p0 ^ s0);
    }
}

}  // namespace

Bytes system_cnf(std::string_view exe_name) {
    // The name is passed without its version. The ;1 added here matches the identifier
    // cooked_iso() writes into the directory, so the two have to change together.
    const std::string text = "BOOT = cdrom:\\" + std::string(exe_name) + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    return Bytes(text.begin(), text.end());
}

Bytes ps_exe(uint32_t pc, uint32_t load_address, const Bytes &text) {
    // Rounds the text up to whole sectors, and the header states the rounded size. Text of 8 bytes
    // gives 2048 and empty text gives 0; the padding is zeros.
    const size_t text_size = (text.size() + kSector - 1) / kSector * kSector;
    Bytes exe(kSector + text_size, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    put_le32(&exe[0x10], pc);
    put_le32(&exe[0x18], load_address);
    put_le32(&exe[0x1C], static_cast<uint32_t>(text_size));
    put_le32(&exe[0x30], 0x801FFFF0u);  // initial stack pointer
    std::copy(text.begin(), text.end(), exe.begin() + kSector);
    return exe;
}

Bytes default_exe() {
    // jr $zero (SPECIAL, rs 0, funct 8) then a nop for its delay slot.
    const Bytes text = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return ps_exe(0x80010000u, 0x80010000u, text);
}

std::vector<IsoFile> default_files() { return {{"SYSTEM.CNF", system_cnf()}, {kExeName, default_exe()}}; }

// Builds the image in two passes: the first fixes the size of the root directory and the extent of
// each file, the second writes the records that need those numbers. Sectors 16 to 19 hold the
// volume descriptor, its terminator and the two path tables, then come the root directory and the
// file data. The extents returned follow the order of files, not the sorted order, and the pointer
// may be null.
Bytes cooked_iso(std::string_view volume_label, const std::vector<IsoFile> &files, std::vector<uint32_t> *extents) {
    // Directory identifiers sort by their bytes; records never cross a sector.
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // Sorts indices and leaves files alone, so the data and the reported extents keep the caller's
    // order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].name < files[b].name; });

    std::vector<size_t> rec_len(files.size());
    size_t root_sectors = 1, used = 34 + 34;  // "." and ".."
    for (size_t i : order) {
        // Has to equal what dir_record() returns for the name with ;1 added, which is where the 2
        // comes from. A difference would make the planned directory size disagree with the records
        // written.
        rec_len[i] = 33 + files[i].name.size() + 2 + ((files[i].name.size() + 2) % 2 == 0 ? 1 : 0);
        // The writing loop below applies the same test to the same lengths in the same order. That
        // is why root_sectors matches the sectors it really fills.
        if (used + rec_len[i] > kSector) {
            root_sectors++;
            used = 0;
        }
        used += rec_len[i];
    }
    std::vector<uint32_t> ext(files.size());
    uint32_t next = kRootExtent + static_cast<uint32_t>(root_sectors);
    for (size_t i = 0; i < files.size(); i++) {
        // An empty file takes no sectors, so it shares its extent with whatever comes next.
        ext[i] = next;
        next += static_cast<uint32_t>((files[i].data.size() + kSector - 1) / kSector);
    }
    const uint32_t total = next;
    Bytes img(static_cast<size_t>(total) * kSector, 0);
    const uint32_t root_size = static_cast<uint32_t>(root_sectors * kSector);

    uint8_t *pvd = &img[16 * kSector];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_text(pvd + 8, 32, "PLAYSTATION");
    put_text(pvd + 40, 32, volume_label);
    put_both32(pvd + 80, total);
    put_both16(pvd + 120, 1);   // volume set size
    put_both16(pvd + 124, 1);   // volume sequence number
    put_both16(pvd + 128, kSector);
    // The root entry is 8 fixed bytes, a one-byte name and a pad byte, 10 in all.
    put_both32(pvd + 132, 10);  // path table: the root entry only
    // These two fields exist in one byte order each: sector 18 holds the little-endian path table
    // and sector 19 the big-endian one.
    put_le32(pvd + 140, 18);
    put_be32(pvd + 148, 19);
    // The name is a single zero byte. Its length must be given, since a view made from the literal
    // alone would be empty.
    dir_record(pvd + 156, kRootExtent, root_size, true, std::string_view("\0", 1));
    for (size_t off : {190u, 318u, 446u, 574u}) put_text(pvd + off, 128, "");
    for (size_t off : {702u, 739u, 776u}) put_text(pvd + off, 37, "");
    for (size_t off : {813u, 830u, 847u, 864u}) put_unset_date(pvd + off);
    pvd[881] = 1;

    uint8_t *term = &img[17 * kSector];
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;

    // Root entry: name length 1, extent, parent 1, name 0x00, pad.
    uint8_t *lpt = &img[18 * kSector];
    lpt[0] = 1;
    put_le32(lpt + 2, kRootExtent);
    lpt[6] = 1;
    uint8_t *mpt = &img[19 * kSector];
    mpt[0] = 1;
    put_be32(mpt + 2, kRootExtent);
    mpt[7] = 1;

    size_t pos = kRootExtent * kSector;
    size_t in_sector = 0;
    in_sector += dir_record(&img[pos + in_sector], kRootExtent, root_size, true, std::string_view("\0", 1));
    // The name byte 1 stands for the parent directory. The root is its own parent, so both entries
    // carry the same extent.
    in_sector += dir_record(&img[pos + in_sector], kRootExtent, root_size, true, std::string_view("\1", 1));
    for (size_t i : order) {
        // A record that does not fit moves to the next sector. The rest of the old one stays zero,
        // and a zero length byte tells a reader that the sector has no more records.
        if (in_sector + rec_len[i] > kSector) {
            pos += kSector;
            in_sector = 0;
        }
        const std::string id = files[i].name + ";1";
        in_sector += dir_record(&img[pos + in_sector], ext[i], static_cast<uint32_t>(files[i].data.size()), false, id);
    }
    for (size_t i = 0; i < files.size(); i++)
        std::copy(files[i].data.begin(), files[i].data.end(), img.begin() + static_cast<ptrdiff_t>(ext[i] * kSector));
    if (extents) *extents = ext;
    return img;
}

uint32_t edc(const uint8_t *data, size_t length) {
    // Reflected CRC with polynomial 0xD8018001, register starting at 0.
    uint32_t r = 0;
    for (size_t i = 0; i < length; i++) {
        r ^= data[i];
        for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ 0xD8018001u : r >> 1;
    }
    return r;
}

// Zeros, the sync pattern, the BCD address of lba + 150 and mode byte 2.
static void mode2_head(uint8_t *s, int32_t lba) {
    std::memset(s, 0, kRaw);
    // The sync pattern is a zero byte, ten bytes of 0xFF and another zero byte; the memset above
    // has already placed both zeros.
    std::memset(s + 1, 0xFF, 10);
    const int32_t a = lba + 150;
    // There are 75 sectors to a second and 4500 to a minute. For lba 16 the address is 166, which
    // is written as 00 02 16.
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = 2;
}

// The order of steps matters: the EDC covers the subheader and the data, the P parity covers the
// EDC as well, and the Q parity covers the P parity too. Changing a byte of the sector later means
// redoing the steps after it.
void fill_raw_sector(uint8_t *s, int32_t lba, const uint8_t *user_data) {
    mode2_head(s, lba);
    const uint8_t sub[4] = {0, 0, 0x08, 0};  // file 0, channel 0, data, coding 0
    std::memcpy(s + 16, sub, 4);
    // The subheader is stored twice in a row, as the sector layout demands.
    std::memcpy(s + 20, sub, 4);
    std::memcpy(s + 24, user_data, kSector);
    // The EDC sits behind the data at 24 + 2048 = 2072 and covers 8 subheader bytes plus 2048 data
    // bytes, 2056 in all.
    put_le32(s + 2072, edc(s + 16, 2056));
    // Mode 2 computes its ECC with the four header bytes taken as zero.
    uint8_t header[4];
    std::memcpy(header, s + 12, 4);
    std::memset(s + 12, 0, 4);
    rs_parity(s + 12, 86, 24, 2, 86, 2236, s + 2076);   // P: 43 columns of 24 words
    // The span 2236 is the 2064 bytes covered by P plus its 172 parity bytes, so P must be
    // finished first. Q then adds 104 bytes, and 2248 + 104 = 2352 ends the sector.
    rs_parity(s + 12, 52, 43, 86, 88, 2236, s + 2248);  // Q: 26 diagonals of 43 words
    std::memcpy(s + 12, header, 4);
}

// A Form 2 sector trades the ECC for more data: 24 + 2324 = 2348, where the EDC over 8 + 2324 =
// 2332 bytes follows. The subheader is written as given, so marking the sector as Form 2 is up to
// the caller.
void fill_form2_sector(uint8_t *s, int32_t lba, const uint8_t subheader[4], const uint8_t *data2324) {
    mode2_head(s, lba);
    std::memcpy(s + 16, subheader, 4);
    std::memcpy(s + 20, subheader, 4);
    std::memcpy(s + 24, data2324, 2324);
    put_le32(s + 2348, edc(s + 16, 2332));
}

Bytes raw_mode2(const Bytes &cooked) {
    const size_t n = cooked.size() / kSector;
    Bytes raw(n * kRaw);
    // The index serves as the sector address, so the image must begin at sector 0 of the disc.
    // Bytes beyond the last whole sector are dropped by the division above.
    for (size_t i = 0; i < n; i++) fill_raw_sector(&raw[i * kRaw], static_cast<int32_t>(i), &cooked[i * kSector]);
    return raw;
}

Bytes audio_sectors(int count, bool silent) {
    // A negative count is treated as 0 and gives an empty result.
    Bytes out(static_cast<size_t>(std::max(count, 0)) * kRaw, 0);
    if (silent) return out;
    // One frame is 4 bytes, left then right, each 16 bits little-endian. Left rises by 64 per
    // frame and right falls by 32 from 0x8000, so frame 1 is 40 00 E0 7F. The different slopes
    // make swapped channels or a shifted start visible.
    for (size_t f = 0; f < out.size() / 4; f++) {
        const uint16_t left = static_cast<uint16_t>(f * 64);
        const uint16_t right = static_cast<uint16_t>(0x8000 - f * 32);
        out[f * 4] = static_cast<uint8_t>(left);
        out[f * 4 + 1] = static_cast<uint8_t>(left >> 8);
        out[f * 4 + 2] = static_cast<uint8_t>(right);
        out[f * 4 + 3] = static_cast<uint8_t>(right >> 8);
    }
    return out;
}

// Gives plain decimal text without the 150 sectors that mode2_head() adds, because cue sheet times
// count from the start of the file: 150 becomes 00:02:00.
std::string msf(int64_t sectors) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / 4500),
                  static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
    return buf;
}

// The pregap is part of the file: INDEX 00 marks its start right after the data, INDEX 01 the
// first sector of sound. With 100 data sectors INDEX 00 reads 00:01:25.
std::string two_track_cue(std::string_view bin_name, int data_sectors) {
    return "FILE \"" + std::string(bin_name) + "\" BINARY\n" +
           "  TRACK 01 MODE2/2352\n"
           "    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n"
           "    INDEX 00 " + msf(data_sectors) + "\n" +
           "    INDEX 01 " + msf(data_sectors + kPregap) + "\n";
}

// Here the times start again at zero with the second file. The fixed 00:02:00 means 150 sectors,
// so it must stay in step with kPregap, which sets the silence at the head of the audio file.
std::string two_file_cue(std::string_view data_bin, std::string_view audio_bin) {
    return "FILE \"" + std::string(data_bin) + "\" BINARY\n" +
           "  TRACK 01 MODE2/2352\n"
           "    INDEX 01 00:00:00\n"
           "FILE \"" + std::string(audio_bin) + "\" BINARY\n" +
           "  TRACK 02 AUDIO\n"
           "    INDEX 00 00:00:00\n"
           "    INDEX 01 00:02:00\n";
}

bool write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the buffer, so a write that fails only then still turns the
    // result false. A failed open does the same.
    f.close();
    return static_cast<bool>(f);
}

bool write_text(const std::string &path, std::string_view text) { return write_file(path, Bytes(text.begin(), text.end())); }

Bytes read_file(const std::string &path) {
    // A file that cannot be opened gives an empty result, just like an empty file.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string make_temp_dir() {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "corvane-disc-XXXXXX").string();
    // Falls back to /tmp when the system names no usable temporary folder.
    if (ec) tmpl = "/tmp/corvane-disc-XXXXXX";
    // mkdtemp puts the final name into tmpl itself. An empty string tells the caller that no
    // folder was made.
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void remove_tree(const std::string &path) {
    std::error_code ec;
    // File system errors go into ec and are dropped, so cleanup does not throw over them. The
    // empty path returned by a failed make_temp_dir() is skipped.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// Writes the same content in three forms: a plain ISO with the data track alone, one bin with both
// tracks, and a bin per track. The folder must already exist.
bool write_kit_disc(const std::string &dir, KitDisc *out) {
    KitDisc k;
    k.dir = dir;
    k.iso = dir + "/kit.iso";
    k.bin = dir + "/kit.bin";
    k.cue = dir + "/kit.cue";
    k.data_bin = dir + "/kit_data.bin";
    k.audio_bin = dir + "/kit_audio.bin";
    k.two_file_cue = dir + "/kit_two.cue";
    const Bytes iso = cooked_iso(kLabel, default_files());
    const Bytes raw = raw_mode2(iso);
    k.data_sectors = static_cast<int>(iso.size() / kSector);
    k.audio_start = k.data_sectors + kPregap;
    // The audio begins with the silent pregap, so both cue sheets can point INDEX 00 at it and
    // INDEX 01 at the music behind it.
    Bytes audio = audio_sectors(kPregap, true);
    const Bytes music = audio_sectors(kAudioSectors);
    audio.insert(audio.end(), music.begin(), music.end());
    Bytes bin = raw;
    bin.insert(bin.end(), audio.begin(), audio.end());
    // Writing stops at the first failure, so later files may be missing when the result is false.
    const bool ok = write_file(k.iso, iso) && write_file(k.bin, bin) &&
                    write_text(k.cue, two_track_cue("kit.bin", k.data_sectors)) && write_file(k.data_bin, raw) &&
                    write_file(k.audio_bin, audio) && write_text(k.two_file_cue, two_file_cue("kit_data.bin", "kit_audio.bin"));
    // The paths and sector numbers are handed over even after a failed write; the return value
    // tells whether the files are there.
    if (out) *out = k;
    return ok;
}

}  // namespace disc_kit
