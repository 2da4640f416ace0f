// Disc fixtures of our own, written at test time: a cooked ISO9660 image with
// SYSTEM.CNF and a PS-EXE, the raw 2352-byte Mode 2 image made from it, an
// audio track, and the cue sheets that tie them together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace disc_kit {

using Bytes = std::vector<uint8_t>;

// The kit disc's identity: SYSTEM.CNF boots cdrom:\SCES_123.45;1.
inline constexpr const char *kSerial = "SCES-12345";
inline constexpr const char *kExeName = "SCES_123.45";
inline constexpr const char *kLabel = "CORVANE KIT";

// ISO layout: sectors 0-15 system area, 16 primary volume descriptor,
// 17 terminator, 18 and 19 the little- and big-endian path tables, the root
// directory from 20, then each file from a sector of its own.
inline constexpr uint32_t kRootExtent = 20;
// Sectors of silence between the data track and the audio track (2 s).
inline constexpr int kPregap = 150;
inline constexpr int kAudioSectors = 75;

struct IsoFile {
    std::string name;  // "SYSTEM.CNF": the ";1" version is added
    Bytes data;
};

// "BOOT = cdrom:\<exe_name>;1" plus the usual TCB, EVENT and STACK lines.
Bytes system_cnf(std::string_view exe_name = kExeName);
// A PS-EXE: 2048-byte header ("PS-X EXE", pc, load address, text size), then
// text padded to whole 2048-byte blocks.
Bytes ps_exe(uint32_t pc, uint32_t load_address, const Bytes &text);
// A PS-EXE at 0x80010000 whose program is "jr $zero; nop".
Bytes default_exe();
// SYSTEM.CNF and the default PS-EXE under kExeName.
std::vector<IsoFile> default_files();

// A cooked (2048-byte sector) ISO9660 image. When extents is given it gets
// each file's first sector, in the order of files.
Bytes cooked_iso(std::string_view volume_label, const std::vector<IsoFile> &files,
                 std::vector<uint32_t> *extents = nullptr);
// Each 2048-byte sector as a raw Mode 2 Form 1 sector: sync, BCD address
// (sector + 150), subheader (data), user data, EDC and P/Q ECC.
Bytes raw_mode2(const Bytes &cooked);
// The raw sector layout, and its EDC and ECC, for checks.
void fill_raw_sector(uint8_t *sector, int32_t lba, const uint8_t *user_data);
uint32_t edc(const uint8_t *data, size_t length);
// A raw Mode 2 Form 2 sector: sync, BCD address (lba + 150), the subheader
// (file, channel, submode, coding) twice, 2324 data bytes and the EDC.
void fill_form2_sector(uint8_t *sector, int32_t lba, const uint8_t subheader[4], const uint8_t *data2324);
// Raw audio sectors (16-bit stereo PCM ramps); silent ones are all zero.
Bytes audio_sectors(int count, bool silent = false);

// "mm:ss:ff" of a sector count.
std::string msf(int64_t sectors);
// One BINARY file: data track at 0, audio track with INDEX 00 at data_sectors
// and INDEX 01 kPregap sectors later.
std::string two_track_cue(std::string_view bin_name, int data_sectors);
// Data track in one file, audio track (INDEX 00 00:00:00, INDEX 01 00:02:00)
// in another.
std::string two_file_cue(std::string_view data_bin, std::string_view audio_bin);

bool write_file(const std::string &path, const Bytes &bytes);
bool write_text(const std::string &path, std::string_view text);
Bytes read_file(const std::string &path);
// A fresh folder under the temporary directory; "" when none can be made.
std::string make_temp_dir();
void remove_tree(const std::string &path);

// The kit disc written into dir: kit.iso (cooked), kit.bin (raw data track,
// pregap, audio) with kit.cue, and kit_data.bin + kit_audio.bin with
// kit_two.cue.
struct KitDisc {
    std::string dir, iso, bin, cue, data_bin, audio_bin, two_file_cue;
    int data_sectors = 0;  // sectors of the ISO
    int audio_start = 0;   // INDEX 01 of track 2 in kit.cue
};
bool write_kit_disc(const std::string &dir, KitDisc *out);

}  // namespace disc_kit
