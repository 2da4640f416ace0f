// libFuzzer target over serial port 0: register accesses of every width the
// bus passes on, timer ticks, pad setters and snapshot restores, with both
// memory cards open in a private folder. A refused restore must change
// nothing, and the card files must stay 131072 bytes.
//
// Input: a stream of operations, each an opcode byte and its operands.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_core.h"
#include "devices/memcard.h"
#include "devices/sio.h"

// What the port needs from the rest of the runtime.
extern "C" {
uint32_t g_psx_i_stat = 0;
uint8_t g_psx_ram[0x200000];
uint32_t g_psx_last_func_addr = 0;
CpuContext *g_psx_cpu_ctx = nullptr;
uint64_t g_psx_irq_attention_at = 0;
uint64_t g_psx_irq_attention_due = 0;
uint64_t g_psx_block_limit[4];
uint64_t g_psx_chain_limit[4];
void psx_irq_raise(uint32_t line, uint32_t) { g_psx_i_stat |= 1u << (line & 31); }
uint32_t psx_irq_in_handler(void) { return 0; }
void psx_debug_pump(void) {}
void psx_event_ring_record(uint8_t, uint8_t) {}
void psx_event_ring_record_aux(uint8_t, uint8_t, uint32_t) {}
void psx_trace_card_read(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *) {}
void psx_trace_card_write_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_sio_reg_hook(uint32_t, uint32_t, uint32_t) {}
void psx_watchdog_sio_record(uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t,
                             int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
}

namespace {

std::string g_dir;

void setup_once() {
    // The entry point runs many times in one process, so the folder is made once and card files
    // left by one input are there for the next.
    if (!g_dir.empty()) return;
    char tmpl[] = "/tmp/corvane_fuzz_sio_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    atexit([] { std::filesystem::remove_all(g_dir); });
}

void check_card_files() {
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        struct stat st;
        const std::string p = g_dir + "/" + name;
        // A missing file passes; only an existing file of another size aborts.
        if (stat(p.c_str(), &st) == 0 && st.st_size != 131072) {
            fprintf(stderr, "%s is %lld bytes\n", p.c_str(), (long long)st.st_size);
            abort();
        }
    }
}

struct Reader {
    const uint8_t *p;
    size_t n;
    // Yields 0 once the input is used up, so an operation cut short gets zero operands instead of
    // reading past the end.
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint32_t u32() { return u8() | u8() << 8 | u8() << 16 | (uint32_t)u8() << 24; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once();
    if (psx_card_open_default(g_dir.c_str()) != 2) abort();
    psx_sio_reset();
    psx_pad_connect(0);
    g_psx_i_stat = 0;
    Reader r{data, size};
    std::vector<uint8_t> before(549), after(549);
    while (r.n) {
        const uint8_t op = r.u8();
        // Every operation uses up this second byte, though only reads and writes need the address:
        // 0x2A gives 0x1F80104A.
        const uint32_t p = 0x1F801040u + (r.u8() & 0x1F);
        switch (op & 7) {
        case 0: {  // write, width from the opcode, routed as the bus does
            // Opcode 0x08 gives width 2, 0x10 gives 4, and 0x18 wraps round to 1.
            const uint32_t width = 1u << ((op >> 3) % 3);
            const uint32_t v = r.u32();
            // Byte accesses up to 0x1F80104F go to the word that holds them, so 0x1F80104B becomes
            // 0x1F801048; higher ones keep their address.
            psx_sio_write(width == 1 && p <= 0x1F80104F ? p & ~3u : p, v);
            break;
        }
        case 1: {
            const uint32_t width = 1u << ((op >> 3) % 3);
            if (width == 1 && p > 0x1F80104F) break;
            (void)psx_sio_read(width == 1 ? p & ~3u : p);
            break;
        }
        case 2: {
            const uint32_t bound = psx_sio_cycles_to_next_event(0xFFFFFFFFu);
            uint32_t n = r.u32() & 0xFFFF;
            // With the top opcode bit set, the tick stops exactly on the next event: 5000 with a
            // bound of 1200 becomes 1200. Without it, a tick may run past the event.
            if (op & 0x80 && bound != 0xFFFFFFFFu && n > bound) n = bound;
            psx_sio_tick(n);
            break;
        }
        case 3:
            psx_sio_catch_up(r.u8());
            break;
        case 4: {  // pad setters, sometimes for ports that do not exist
            // Ports run from -8 to 23: opcode 0x44 gives port 0 and 0x04 gives -8.
            const int port = (int)(op >> 3) - 8;
            const uint32_t v = r.u32();
            // The low three bits pick the setter and bit 3 is its on/off value, so 0x0B connects
            // the pad and 0x03 disconnects it.
            switch (v & 7) {
            case 0: psx_pad_set_buttons(port, (uint16_t)(v >> 8)); break;
            case 1: psx_pad_set_analog(port, (v >> 3) & 1, (uint8_t)(v >> 8), (uint8_t)(v >> 16), 0x80, 0x80); break;
            case 2: psx_pad_request_analog(port, (v >> 3) & 1); break;
            case 3: psx_pad_set_connected(port, (v >> 3) & 1); break;
            case 4: psx_pad_set_dualshock(port, (v >> 3) & 1); break;
            case 5: psx_pad_set_legacy_config((v >> 3) & 1); break;
            default: psx_pad_set_axes(port, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24));
            }
            break;
        }
        case 5: {  // restore of the input's bytes over the current state
            psx_sio_snapshot_save(before.data());
            std::vector<uint8_t> blob = before;
            // Counted before the offset byte is read, so near the end of the input the last byte
            // patched in can be a 0 from the empty reader.
            const size_t take = r.n < 549 ? r.n : 549;
            // One byte gives an offset of at most 255; what lies before it stays as saved, so the
            // blob differs from a valid one only from there on.
            const size_t at = r.u8() % 549;
            for (size_t k = 0; k < take && at + k < 549; k++) blob[at + k] = r.u8();
            // Opcodes here end in binary 101, so bit 0 is set and the top bit alone decides: 0x85
            // passes 548, one byte short, and 0x05 passes 549.
            const uint32_t sz = (op & 0x80) ? 549u - (op & 1) : 549u;
            // An accepted blob may change the state, so only a refusal is compared with the
            // earlier save.
            if (!psx_sio_snapshot_restore(blob.data(), sz)) {
                psx_sio_snapshot_save(after.data());
                if (after != before) abort();
            }
            break;
        }
        case 6:
            psx_card_flush_all();
            break;
        default:
            // Without the top bit this opcode does nothing but use up its two bytes.
            if (op & 0x80) psx_sio_reset();
            break;
        }
    }
    // Flushing comes first so that the size check also covers what this flush writes.
    psx_card_flush_all();
    check_card_files();
    return 0;
}
