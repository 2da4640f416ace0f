// libFuzzer target over the CD-ROM controller: register traffic, ticks,
// commands run directly, resets with and without a disc, snapshot restores
// of mutated and raw blobs, and the readers. Whatever the input, every state
// the controller reaches must save a blob that its own restore takes back.
//
// Input: a sequence of operations, each an opcode byte and its operands.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "diagnostics/event_ring.h"

// What the controller needs of the rest of the machine.
uint32_t g_psx_i_stat = 0;
uint32_t g_psx_last_store_pc = 0;
uint32_t g_psx_last_func_addr = 0;
extern "C" {
void psx_irq_raise(uint32_t line, uint32_t) { g_psx_i_stat |= 1u << (line & 31); }
uint32_t psx_frame_count32(void) { return 0; }
void psx_spu_cd_audio_clear(void) {}
// Decoded XA frames go nowhere; every frame of a push must be readable.
uint32_t g_cd_audio_sum = 0;
void psx_spu_cd_audio_push(const int16_t *frames, int32_t count) {
    for (int32_t i = 0; i < 2 * count; i++) g_cd_audio_sum += (uint32_t)frames[i];
}
// DMA channel 3 is never armed here: sectors wait for the data register.
int psx_dma_cdrom_armed(void) { return 0; }
void psx_event_ring_record(uint8_t, uint8_t) {}
void psx_event_ring_record_aux(uint8_t, uint8_t, uint32_t) {}
}

namespace {

std::string g_dir, g_cue;

void remove_dir() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint32_t u32() { return u8() | u8() << 8 | u8() << 16 | (uint32_t)u8() << 24; }
};

void check_restorable() {
    static std::vector<uint8_t> blob(psx_cdrom_snapshot_size());
    psx_cdrom_snapshot_save(blob.data());
    if (psx_cdrom_snapshot_restore(blob.data(), (uint32_t)blob.size()) != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "corvane-fuzz-cd-XXXXXX").string();
    if (ec || !mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    // 300 raw sectors of random bytes with a second track from sector 200:
    // most in Mode 2, a third with the real-time audio bits set, so sector
    // reads take any subheader through the XA decoder and the data FIFO.
    std::string bin(300 * 2352, '\0');
    uint32_t x = 2352;
    for (size_t k = 0; k < 300; k++) {
        uint8_t *s = reinterpret_cast<uint8_t *>(&bin[k * 2352]);
        for (size_t i = 0; i < 2352; i++) s[i] = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
        if (k % 5 != 0) s[15] = 2;
        if (k % 3 == 0) s[18] |= 0x44;
        std::memcpy(s + 20, s + 16, 4);
    }
    std::ofstream(g_dir + "/d.bin", std::ios::binary) << bin;
    g_cue = g_dir + "/d.cue";
    std::ofstream(g_cue) << "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                            " TRACK 02 AUDIO\n  INDEX 01 00:02:50\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    g_psx_i_stat = 0;
    psx_cdrom_set_configured_speed(1);
    psx_cdrom_apply_configured_speed();
    psx_cdrom_set_instant_rate(32);
    psx_cdrom_reset((in.u8() & 1) ? g_cue.c_str() : "");
    std::vector<uint8_t> blob(psx_cdrom_snapshot_size());
    uint8_t out[64] = {};
    for (int ops = 0; in.n && ops < 4096; ops++) {
        switch (in.u8() % 14) {
        case 0:
        case 1: {
            const uint8_t reg = in.u8(), value = in.u8();
            psx_cdrom_write8(0x1F801800u + (reg & 3), value);
            break;
        }
        case 2:
            psx_cdrom_read8(0x1F801800u + (in.u8() & 3));
            break;
        case 3:
            psx_cdrom_tick(in.u32() & 0x3FFFFF);
            break;
        case 4: {
            const uint32_t e = psx_cdrom_cycles_to_next_event(in.u8());
            if (e != 0xFFFFFFFFu) psx_cdrom_tick(e & 0x3FFFFF);
            break;
        }
        case 5:
            psx_cdrom_execute_command(in.u8());
            break;
        case 6: {  // a saved blob with a few bytes changed
            psx_cdrom_snapshot_save(blob.data());
            for (int k = in.u8() % 4; k >= 0; k--) {
                const uint32_t at = (in.u8() | in.u8() << 8) % blob.size();
                blob[at] = in.u8();
            }
            psx_cdrom_snapshot_restore(blob.data(), (uint32_t)blob.size());
            break;
        }
        case 7: {  // raw bytes from the input as a whole blob
            const size_t take = in.n < blob.size() ? in.n : blob.size();
            psx_cdrom_snapshot_restore(in.p, (uint32_t)take);
            in.p += take;
            in.n -= take;
            break;
        }
        case 8:
            psx_cdrom_reset((in.u8() & 1) ? g_cue.c_str() : nullptr);
            break;
        case 9: {
            const int32_t v = (int32_t)in.u32();
            switch (in.u8() & 3) {
            case 0: psx_cdrom_set_configured_speed(v); psx_cdrom_apply_configured_speed(); break;
            case 1: psx_cdrom_set_instant_rate(v); break;
            case 2: psx_cdrom_set_region(reinterpret_cast<const char *>(out)); break;
            default: psx_cdrom_start_read(in.u8()); break;
            }
            break;
        }
        case 10: {
            CdromSectorDumpInfo info;
            psx_cdrom_sector_dump(in.u32(), in.u8() % sizeof out, out, &info);
            out[sizeof out - 1] = 0;
            break;
        }
        case 11: {  // a random raw sector, its subheader as it stands, through the XA decoder
            static uint8_t raw[2352];
            const size_t take = in.n < sizeof raw ? in.n : sizeof raw;
            memset(raw, 0, sizeof raw);
            memcpy(raw, in.p, take);
            in.p += take;
            in.n -= take;
            const uint8_t header[5] = {raw[15], raw[16], raw[17], raw[18], raw[19]};
            psx_cdrom_decode_xa(raw, header);
            break;
        }
        case 12: {  // a sector at any position, then the DMA port
            const int32_t m = in.u8(), sec = in.u8() % 60, f = in.u8() % 75;
            psx_cdrom_read_sector(m, sec, f);
            for (int k = in.u8(); k > 0; k--) psx_cdrom_dma_read_word();
            psx_cdrom_dma_has_word();
            psx_cdrom_dma_word_count();
            break;
        }
        default: {
            CdromStatus s;
            psx_cdrom_get_status(&s);
            const CdromTraceEntry *t;
            const CdromCommandRecord *c;
            const CdromSectorRecord *r;
            psx_cdrom_trace_get(&t);
            psx_cdrom_command_history_get(&c);
            psx_cdrom_sector_history_get(&r);
            psx_cdrom_setloc_lba();
            CdromBurst b[2];
            psx_cdrom_bursts_copy(b, in.u8() % 3);
            psx_cdrom_load_active();
            psx_cdrom_xa_active();
            break;
        }
        }
        check_restorable();
    }
    return 0;
}
