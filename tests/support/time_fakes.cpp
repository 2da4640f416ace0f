/*
 * Replaces the serial port, CD-ROM, DMA and watchdog with scripted versions, so a test can decide
 * when a device event falls due. A test sets a Device's event, the scheduler asks next_event how
 * far off it is, and tick advances the device and raises its interrupt line. With the trace flag
 * set, raises come back through psx_devtrace_record into the list the test reads. All of this
 * state is global, so reset belongs between tests.
 */
#include "tests/support/time_fakes.h"

#include <signal.h>

#include "core/irq.h"
#include "core/psx_core.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/watchdog.h"
#include "tests/support/section_fakes.h"

namespace timefakes {

uint64_t heartbeats = 0;
uint32_t byte_seq = 0;
uint32_t (*byte_seq_fn)() = nullptr;
int card_busy = 0;
static bool g_record_raises = true;

static Device make(uint32_t line) {
    Device d;
    d.line = line;
    return d;
}

// Each accessor returns the same object on every call, built on first use, so it also works during
// static initialisation.
Device &sio() { static Device d = make(PSX_IRQ_SIO0); return d; }
Device &cdrom() { static Device d = make(PSX_IRQ_CDROM); return d; }
Device &dma() { static Device d = make(PSX_IRQ_DMA); return d; }

std::vector<Raise> &raises() { static std::vector<Raise> v; return v; }
bool record_raises_enabled() { return g_record_raises; }
void set_record_raises(bool on) { g_record_raises = on; }
std::vector<uint64_t> &starvation_checks() { static std::vector<uint64_t> v; return v; }
std::vector<uint64_t> &pc_samples() { static std::vector<uint64_t> v; return v; }

// Assigns into the existing objects, so references a test already holds stay valid. g_psx_cycles
// is left as it is.
void reset() {
    sio() = make(PSX_IRQ_SIO0);
    cdrom() = make(PSX_IRQ_CDROM);
    dma() = make(PSX_IRQ_DMA);
    raises().clear();
    g_record_raises = true;
    starvation_checks().clear();
    pc_samples().clear();
    heartbeats = 0;
    byte_seq = 0;
    byte_seq_fn = nullptr;
    card_busy = 0;
}

std::ostream &operator<<(std::ostream &os, const Tick &t) {
    return os << "{n " << t.n << " @" << t.cycles << "}";
}
std::ostream &operator<<(std::ostream &os, const Raise &r) {
    return os << "{line " << r.line << " src " << r.source << " @" << r.cycles << "}";
}

// A masked or idle device answers 0xFFFFFFFF, and so does a distance too large for 32 bits. The
// overdue check comes before the subtraction, which would otherwise wrap. Time 100 with an event
// at 350 gives 250.
static uint32_t next_event(const Device &d, uint32_t mask) {
    if (!(mask & (1u << d.line)) || d.event_at == UINT64_MAX) return 0xFFFFFFFFu;
    if (d.event_at <= d.time) return 0;
    uint64_t left = d.event_at - d.time;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
}

// One long tick can pass several events: from time 0 with event and period at 100, n = 250 raises
// twice and leaves event_at at 300. A one-off event moves to UINT64_MAX, which ends the loop.
static void tick(Device &d, uint32_t n) {
    if (d.record_ticks) d.ticks.push_back(Tick{n, g_psx_cycles});
    d.time += n;
    while (d.event_at <= d.time) {
        psx_irq_raise(d.line, 0xFA);
        d.event_at = d.period ? d.event_at + d.period : UINT64_MAX;
    }
}

}  // namespace timefakes

using namespace timefakes;

// serial port
uint16_t psx_sio_read(uint32_t) { return 0; }
void psx_sio_write(uint32_t, uint32_t) {}
void psx_sio_catch_up(uint32_t) {}
uint32_t psx_sio_cycles_to_next_event(uint32_t mask) { return next_event(sio(), mask); }
void psx_sio_tick(uint32_t n) { tick(sio(), n); }
uint32_t psx_sio_byte_seq(void) { return byte_seq_fn ? byte_seq_fn() : byte_seq; }
int psx_sio_card_busy(void) { return card_busy; }
// Save writes zeros and restore accepts exactly this size, but the Device behind the fake is not
// touched.
CORVANE_FAKE_SECTION(sio, 549)
void psx_sio_reset(void) {}

// CD-ROM
uint8_t psx_cdrom_read8(uint32_t) { return 0; }
void psx_cdrom_write8(uint32_t, uint8_t) {}
uint32_t psx_cdrom_cycles_to_next_event(uint32_t mask) { return next_event(cdrom(), mask); }
void psx_cdrom_tick(uint32_t n) { tick(cdrom(), n); }
CORVANE_FAKE_SECTION(cdrom, 4891)
int32_t psx_cdrom_apply_configured_speed(void) { return 1; }

// DMA
int32_t g_psx_dma_active_depth = 0;
int32_t g_psx_dma_active_channel = -1;
uint32_t g_psx_dma_active_pc = 0;
uint32_t g_psx_dma_active_addr = 0;
uint32_t g_psx_dma_active_bcr = 0;
uint32_t psx_dma_read32(uint32_t) { return 0; }
void psx_dma_write32(uint32_t, uint32_t) {}
void psx_dma_write_masked(uint32_t, uint32_t, uint32_t) {}
uint32_t psx_dma_cycles_to_next_event(uint32_t mask) { return next_event(dma(), mask); }
void psx_dma_tick(uint32_t n) { tick(dma(), n); }
int psx_dma_cdrom_armed(void) { return 0; }
int psx_dma_transferring(void) { return 0; }
CORVANE_FAKE_SECTION(dma, 236)

// diagnostics
// Open, so that the interrupt code calls the recorder at every raise.
int32_t g_psx_devtrace_on = 1;
void psx_devtrace_record(uint32_t line, uint32_t value) {
    if (g_record_raises) raises().push_back(Raise{line, value, g_psx_cycles});
}
void psx_watchdog_starvation_check(void) { starvation_checks().push_back(g_psx_cycles); }
void psx_watchdog_pc_sample(void) { pc_samples().push_back(g_psx_cycles); }
// Counts before returning, so the first call after reset gives 1.
uint64_t psx_watchdog_heartbeat(void) { return ++heartbeats; }
void psx_watchdog_fatal_dump(void *) {}
// SIGRTMIN is a run-time value under glibc, so the sum is worked out at each call.
int psx_watchdog_sample_signal(void) { return SIGRTMIN + 2; }
