/*
 * Takes the place of the functions and variables the memory bus links against. Most functions
 * append their name and up to four arguments to one shared list, and device reads then answer with
 * a value the test has set beforehand. A test calls reset(), sets its answers, makes an access and
 * compares calls() with the sequence it expects. The list, the answers and the callbacks are
 * global, so they carry over from one test to the next unless reset() runs in between.
 */
#include "tests/support/bus_fakes.h"

#include <ostream>

#include "core/irq.h"
#include "core/sched.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"

namespace fakes {

uint32_t sio_value = 0, dma_value = 0, timer_value = 0, cdrom_value = 0, gpu_data_value = 0,
         gpu_status_value = 0, mdec_value = 0, spu_base = 0, in_handler = 0, lockstep_replay_value = 0;
// Null means no callback; the two functions that use these test for that before calling.
void (*on_parity)(uint32_t) = nullptr;
void (*on_note_write)(uint32_t) = nullptr;

std::vector<Call> &calls() {
    // Built on first use, so recording works even if a call arrives while other globals are still
    // being constructed.
    static std::vector<Call> v;
    return v;
}

// Leaves the g_psx_ variables further down as they are, so a test that changes one has to put it
// back itself.
void reset() {
    calls().clear();
    sio_value = dma_value = timer_value = cdrom_value = gpu_data_value = gpu_status_value = mdec_value = 0;
    spu_base = in_handler = lockstep_replay_value = 0;
    on_parity = on_note_write = nullptr;
}

// Returns copies in recorded order. The position relative to other functions is lost here; compare
// calls() when that order matters.
std::vector<Call> calls_of(const std::string &fn) {
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.fn == fn) out.push_back(c);
    return out;
}

// Arguments a function does not have are stored as 0, so an expected Call can leave them out and
// still compare equal.
static void rec(const char *fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    calls().push_back(Call{fn, a, b, c, d});
}

}  // namespace fakes

std::ostream &operator<<(std::ostream &os, const fakes::Call &c) {
    // Arguments print in hex without a prefix, so a read of 0x1F801080 shows as
    // dma_read32(1f801080, 0, 0, 0).
    return os << c.fn << "(" << std::hex << c.a << ", " << c.b << ", " << c.c << ", " << c.d << ")";
}

using fakes::rec;

// core
void psx_sched_sync(void) { rec("sched_sync"); }
void psx_sched_sync_read(void) { rec("sched_sync"); }  // the same sync, horizon kept
// Recorded under the same name as the other syncs: a test sees that a sync happened at this point,
// not which variant ran.
void psx_sched_sync_cdrom_read(void) { rec("sched_sync"); }
uint32_t psx_timer_read(uint32_t p) { rec("timer_read", p); return fakes::timer_value; }
void psx_timer_write(uint32_t p, uint32_t v) { rec("timer_write", p, v); }
// Not recorded, so asking for the handler state adds nothing to an expected call list.
uint32_t psx_irq_in_handler(void) { return fakes::in_handler; }

// devices
int32_t g_psx_dma_active_depth = 0;
int32_t g_psx_dma_active_channel = -1;
uint32_t g_psx_dma_active_pc = 0;
uint32_t g_psx_dma_active_addr = 0;
uint32_t g_psx_dma_active_bcr = 0;
uint32_t psx_dma_read32(uint32_t a) { rec("dma_read32", a); return fakes::dma_value; }
void psx_dma_write32(uint32_t a, uint32_t v) { rec("dma_write32", a, v); }
void psx_dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { rec("dma_write_masked", a, v, m); }
int psx_dma_transferring(void) { return 0; }
uint16_t psx_sio_read(uint32_t a) { rec("sio_read", a); return (uint16_t)fakes::sio_value; }
void psx_sio_write(uint32_t a, uint32_t v) { rec("sio_write", a, v); }
void psx_sio_catch_up(uint32_t c) { rec("sio_catch_up", c); }
uint8_t psx_cdrom_read8(uint32_t a) { rec("cdrom_read8", a); return (uint8_t)fakes::cdrom_value; }
void psx_cdrom_write8(uint32_t a, uint8_t v) { rec("cdrom_write8", a, v); }
uint32_t psx_mdec_read32(uint32_t a) { rec("mdec_read32", a); return fakes::mdec_value; }
void psx_mdec_write32(uint32_t a, uint32_t v) { rec("mdec_write32", a, v); }
// With spu_base 0x100, address 0x1F801C02 answers 0x1C02 + 0x100 = 0x1D02. The sum is cut to 16
// bits.
uint16_t psx_spu_read16(uint32_t a) { rec("spu_read16", a); return (uint16_t)(fakes::spu_base + (a & 0xFFFF)); }
void psx_spu_write16(uint32_t a, uint16_t v) { rec("spu_write16", a, v); }

// gpu
uint32_t psx_gpu_read_data(void) { rec("gpu_read_data"); return fakes::gpu_data_value; }
uint32_t psx_gpu_read_status(void) { rec("gpu_read_status"); return fakes::gpu_status_value; }
void psx_gpu_set_source_addr(uint32_t a) { rec("gpu_set_source_addr", a); }
void psx_gpu_gp0_write(uint32_t w) { rec("gpu_gp0_write", w); }
void psx_gpu_gp1_write(uint32_t w) { rec("gpu_gp1_write", w); }

// overlay
void psx_overlay_note_ram_write(uint32_t p, uint32_t w) {
    // The entry goes in before the callback runs, so a callback that looks at calls() finds this
    // write already there.
    rec("overlay_note_ram_write", p, w);
    if (fakes::on_note_write) fakes::on_note_write(p);
}

// diagnostics
CpuContext *g_psx_cpu_ctx = nullptr;
void psx_trace_set_cpu(CpuContext *ctx) { g_psx_cpu_ctx = ctx; }
uint32_t psx_trace_cpu_ra(void) { return 0; }
uint32_t psx_trace_cpu_sp(void) { return 0; }
// The bus's trace gates are open, so every hook call shows.
int32_t g_psx_trace_hooks_on = 1;
int32_t g_psx_card_write_armed = 1;
int32_t g_psx_parity_on = 1;
int64_t g_psx_record_frame = 0;
void psx_trace_write_hook(uint32_t p, uint32_t n, uint32_t o, uint32_t b) { rec("write_hook", p, n, o, b); }
void psx_trace_write_all_hook(uint32_t p, uint32_t v, uint32_t b) { rec("write_all_hook", p, v, b); }
// The third argument is dropped and does not appear in the record.
void psx_trace_mmio_read(uint32_t p, uint32_t v, uint32_t) { rec("mmio_read", p, v); }
int32_t g_psx_rtrace_io_on = 0;
uint8_t g_psx_rtrace_io_map[PSX_RTRACE_IO_WORDS];
void psx_trace_ram_read(uint32_t p, uint32_t v) { rec("ram_read", p, v); }
int32_t psx_trace_card_write(uint32_t p, uint32_t v, uint32_t b) {
    rec("card_write", p, v, b);
    return 0;
}
void psx_parity_watch_write(uint32_t p, uint32_t b, uint32_t pc) {
    rec("parity_watch_write", p, b, pc);
    if (fakes::on_parity) fakes::on_parity(p);
}
int32_t g_psx_lockstep_mode = 0;
int32_t g_psx_hook_bypass_depth = 0;
int32_t g_psx_lockstep_replaying = 0;
uint32_t psx_lockstep_load(uint32_t a, uint32_t n, uint32_t v) {
    rec("lockstep_load", a, n, v);
    // The answer ignores the loaded value v, so a test can give the two different numbers and see
    // which one the bus returns.
    return fakes::lockstep_replay_value;
}
void psx_lockstep_store(uint32_t a, uint32_t n, uint32_t v) { rec("lockstep_store", a, n, v); }
