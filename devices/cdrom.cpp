// CD-ROM controller.
//
// The guest sees four byte registers. Commands post a first response at
// once and, for the slow ones, a second response once the guest has
// acknowledged the first and the command's delay has run. Every posted
// response reaches the interrupt controller 5000 cycles after posting, and
// none is delivered before the previous one was acknowledged; a command
// written while a response is still posted waits for that acknowledge.
// Sector reading starts here and is paced by the read loop.
#include "devices/cdrom.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <utility>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "devices/disc_image.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "diagnostics/event_ring.h"
#include "platform/memory.h"

CdIrqOverwriteLog g_psx_cd_irq_overwrite = {};

namespace {

constexpr int32_t kDeliveryDelay = 5000;
constexpr int32_t kFifoBytes = 16;
constexpr int32_t kSectorBuffer = 2340;
constexpr int32_t kVideoFrameCycles = 564480;
constexpr int32_t kMinDelay = 500;
// Sector periods at single and double speed (33.8688 MHz / 75 and / 150).
constexpr int32_t kSinglePeriod = 451584;
constexpr int32_t kDoublePeriod = 225792;

// Status byte bits.
constexpr uint8_t kStatError = 0x01;
constexpr uint8_t kStatMotor = 0x02;
constexpr uint8_t kStatIdError = 0x08;
constexpr uint8_t kStatLidOpen = 0x10;
constexpr uint8_t kStatReading = 0x20;
constexpr uint8_t kStatSeeking = 0x40;
constexpr uint8_t kStatPlaying = 0x80;

// Response types.
constexpr uint8_t kIntDataReady = 1;
constexpr uint8_t kIntComplete = 2;
constexpr uint8_t kIntAck = 3;
constexpr uint8_t kIntError = 5;

// Error bytes of INT5 responses.
constexpr uint8_t kErrBadBcd = 0x10;
constexpr uint8_t kErrParamCount = 0x20;
constexpr uint8_t kErrUnknown = 0x40;
constexpr uint8_t kErrNotReady = 0x80;

// Mode register bits.
constexpr uint8_t kModeFilter = 0x08;
constexpr uint8_t kModeWhole = 0x20;
constexpr uint8_t kModeXa = 0x40;
constexpr uint8_t kModeDouble = 0x80;

struct Controller {
    uint8_t index = 0;
    uint8_t stat = kStatLidOpen;
    uint8_t request = 0;
    uint8_t irq_enable = 0x1F;
    uint8_t irq_flag = 0;
    bool delivered = false;
    int32_t delivery_delay = 0;
    uint32_t response_seq = 0;
    uint32_t delivered_seq = 0;

    uint8_t params[kFifoBytes] = {};
    int32_t param_count = 0;
    uint8_t response[kFifoBytes] = {};
    int32_t response_count = 0;
    int32_t response_read = 0;

    uint8_t queued_cmd = 0;
    uint8_t queued_params[kFifoBytes] = {};
    int32_t queued_count = 0;
    bool queued = false;

    uint8_t pending_cmd = 0;
    bool pending = false;
    int32_t pending_delay = 0;
    uint32_t pending_phase = 0;

    uint8_t mode = 0;
    uint8_t seek_msf[3] = {};
    int32_t seek_lba = -1;
    bool far_seek = false;
    // Set by a location command, cleared once a seek or read has gone
    // there: a read without a new target resumes where the last one was.
    bool target_unprocessed = true;
    uint8_t filter_file = 0;
    uint8_t filter_channel = 0;
    bool muted = false;

    DiscImage *disc = nullptr;
    char region[4] = {'S', 'C', 'E', 'A'};

    // Read state.
    bool reading = false;
    uint8_t read_cmd = 0;
    int32_t read_msf[3] = {};
    int32_t read_delay = 0;

    // Data FIFO.
    uint8_t fifo[kSectorBuffer] = {};
    int32_t fifo_size = 0;
    int32_t fifo_pos = 0;
    bool fifo_loaded = false;

    // The last sector read.
    int32_t last_lba = -1;
    uint32_t last_size = 0;
    uint32_t last_frame = 0;
    uint8_t last_mode_reg = 0;
    uint8_t last_have_raw = 0;
    uint8_t last_header[5] = {};  // mode byte, file, channel, submode, coding
    uint8_t last_copy[kSectorBuffer] = {};

    // XA decoder.
    bool xa_playing = false;
    uint8_t xa_file = 0xFF, xa_channel = 0xFF, xa_coding = 0xFF;
    int32_t xa_left[2] = {};
    int32_t xa_right[2] = {};

    // Speed settings.
    int32_t active_speed = 1;
    int32_t configured_speed = 1;
    int32_t instant_rate = 32;
};

Controller g;

// Read bursts and data-ready responses: kept across resets, not saved.
constexpr uint32_t kBursts = 128;
CdromBurst g_bursts[kBursts];
uint32_t g_burst_count = 0;
uint64_t g_dataready_count = 0;

// Rings, mapped at their first record: most runs never look at them.
CdromTraceEntry *g_trace = nullptr;
uint64_t g_trace_total = 0;
CdromCommandRecord *g_commands = nullptr;
uint64_t g_command_total = 0;
CdromSectorRecord *g_sectors = nullptr;
uint64_t g_sector_total = 0;

template <typename T>
T *ring(T *&slot, uint32_t size, const char *what) {
    if (!slot) slot = (T *)platform_zeroed_region(sizeof(T) * size, what);
    return slot;
}
CdromTraceEntry *trace_ring() { return ring(g_trace, PSX_CDROM_TRACE_SIZE, "the CD-ROM trace"); }
CdromCommandRecord *command_ring() { return ring(g_commands, PSX_CDROM_HISTORY_SIZE, "the CD-ROM command history"); }
CdromSectorRecord *sector_ring() { return ring(g_sectors, PSX_CDROM_HISTORY_SIZE, "the CD-ROM sector history"); }

inline uint8_t to_bcd(int64_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }
inline int32_t from_bcd(uint8_t p) { return (p >> 4) * 10 + (p & 15); }

// Every delay of the controller goes through this one scale: a playing XA
// stream keeps drive speed so audio and pictures stay in step.
int32_t scaled(int32_t base) {
    int32_t v;
    if (g.xa_playing) return base;
    if (g.active_speed != 0) v = base / g.active_speed;
    else v = kVideoFrameCycles / g.instant_rate;
    return v > kMinDelay ? v : kMinDelay;
}

bool is_two_part(uint8_t cmd) {
    switch (cmd) {
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x15: case 0x16: case 0x1A: case 0x1E: return true;
    default: return false;
    }
}

bool data_request() { return (g.request & 0x80) && g.fifo_loaded && g.fifo_pos < g.fifo_size; }

void push(uint8_t b) {
    if (g.response_count < kFifoBytes) g.response[g.response_count++] = b;
}

// Reads past a response see zeros up to the FIFO's 16 bytes, then the
// bytes again from the first.
void clear_response() {
    memset(g.response, 0, sizeof g.response);
    g.response_count = 0;
    g.response_read = 0;
}

// Read positions 16-31 stand for 0-15 once the FIFO has been read round:
// the FIFO stays empty for the status register.
uint8_t read_response_byte() {
    const uint8_t b = g.response[g.response_read & (kFifoBytes - 1)];
    if (++g.response_read == 2 * kFifoBytes) g.response_read = kFifoBytes;
    return b;
}

uint8_t error(uint8_t code) {
    push(g.stat | kStatError);
    push(code);
    return kIntError;
}

// The parameter count each command takes; -1 for any (test takes one or
// more, play none or a track).
int32_t expected_params(uint8_t cmd) {
    switch (cmd) {
    case 0x02: return 3;
    case 0x03: case 0x19: return -1;
    case 0x0D: return 2;
    case 0x0E: case 0x14: return 1;
    default: return 0;
    }
}

bool valid_bcd(uint8_t v) { return (v & 0x0F) <= 9 && (v >> 4) <= 9; }

void stop_reading() {
    g.reading = false;
    g.read_cmd = 0;
    g.read_delay = 0;
}

void xa_reset() {
    g.xa_playing = false;
    g.xa_file = g.xa_channel = g.xa_coding = 0xFF;
    g.xa_left[0] = g.xa_left[1] = g.xa_right[0] = g.xa_right[1] = 0;
}

// Rare next to the checks around it: kept out of line.
[[gnu::noinline]] void deliver() {
    psx_irq_raise(PSX_IRQ_CDROM, g.irq_flag);
    g.delivered_seq = g.response_seq;
    g.delivered = true;
    psx_event_ring_record('F', g.irq_flag);
    psx_cdrom_trace('F', 0, g.irq_flag, 0);
}

bool enabled(uint8_t flag) { return flag >= 1 && flag <= 8 && (g.irq_enable & (1u << (flag - 1))); }

// The tick's delivery: only an enabled response whose delay has run out.
inline void deliver_if_due() {
    if (g.irq_flag != 0 && g.delivery_delay <= 0 && !g.delivered && enabled(g.irq_flag)) deliver();
}

void post(uint8_t type) {
    g.response_seq++;
    g.irq_flag = type;
    g.delivered = false;
    g.delivery_delay = kDeliveryDelay;
    psx_cdrom_trace('I', 0, type, 0);
    psx_event_ring_record_aux('I', type, g.response_seq);
}

bool has_disc() { return g.disc != nullptr; }

// The LBA of the last sector read, or the seek target before any.
int64_t current_lba() { return g.last_lba != -1 ? (int64_t)g.last_lba : (int64_t)g.seek_lba; }

void push_msf(int64_t sector) {
    if (sector < 0) sector = 0;
    push(to_bcd(sector / 4500));
    push(to_bcd((sector % 4500) / 75));
    push(to_bcd(sector % 75));
}

int64_t read_position() { return ((int64_t)g.read_msf[0] * 60 + g.read_msf[1]) * 75 + g.read_msf[2]; }

bool known_command(uint8_t cmd) {
    switch (cmd) {
    case 0x01: case 0x02: case 0x03: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x13: case 0x14: case 0x15:
    case 0x16: case 0x19: case 0x1A: case 0x1B: case 0x1E:
        return true;
    default:
        return false;
    }
}

// Runs the command's first half and says which response type to post.
uint8_t run_command(uint8_t cmd, int32_t n) {
    const uint8_t *p = g.params;
    if (!known_command(cmd)) return error(kErrUnknown);
    const int32_t want = expected_params(cmd);
    if ((want >= 0 && n != want) || (cmd == 0x03 && n > 1) || (cmd == 0x19 && n < 1)) return error(kErrParamCount);
    switch (cmd) {
    case 0x01:  // get status: reports, never spins the motor up
        if (!has_disc()) g.stat |= kStatLidOpen;
        push(g.stat);
        return kIntAck;
    case 0x02: {  // set location
        if (!valid_bcd(p[0]) || !valid_bcd(p[1]) || !valid_bcd(p[2])) return error(kErrBadBcd);
        const int64_t current = current_lba();
        for (int i = 0; i < 3; i++) g.seek_msf[i] = (uint8_t)from_bcd(p[i]);
        g.seek_lba = (g.seek_msf[0] * 60 + g.seek_msf[1]) * 75 + g.seek_msf[2] - 150;
        const int64_t d = current - g.seek_lba;
        g.far_seek = (d < 0 ? -d : d) > 16;
        g.target_unprocessed = true;
        push(g.stat);
        return kIntAck;
    }
    case 0x03:  // play: only the status changes, no CD audio is produced
        if (!has_disc()) return error(kErrNotReady);
        g.stat = (uint8_t)((g.stat & 0x1D) | kStatPlaying | kStatMotor);
        push(g.stat);
        return kIntAck;
    case 0x06:  // read
    case 0x1B:  // read with XA
        if (!has_disc()) return error(kErrNotReady);
        psx_cdrom_start_read(cmd);
        push(g.stat);
        return kIntAck;
    case 0x07:  // motor on
        if (g.stat & kStatMotor) return error(0x20);  // already spinning
        push(g.stat);
        return kIntAck;
    case 0x08:  // stop
        stop_reading();
        xa_reset();
        psx_spu_cd_audio_clear();
        g.stat &= 0x1F;
        push(g.stat);
        return kIntAck;
    case 0x09:  // pause: the first response still shows a read that was running
        stop_reading();
        xa_reset();
        psx_spu_cd_audio_clear();
        push(g.stat);
        g.stat &= (uint8_t)~kStatReading;
        return kIntAck;
    case 0x0A:  // init
        stop_reading();
        psx_spu_cd_audio_clear();
        g.stat = has_disc() ? kStatMotor : kStatLidOpen;
        g.mode = kModeWhole;
        xa_reset();
        push(g.stat);
        return kIntAck;
    case 0x0B:  // mute
        g.muted = true;
        push(g.stat);
        return kIntAck;
    case 0x0C:  // demute
        g.muted = false;
        push(g.stat);
        return kIntAck;
    case 0x0D:  // set filter
        g.filter_file = p[0];
        g.filter_channel = p[1];
        xa_reset();
        push(g.stat);
        return kIntAck;
    case 0x0E:  // set mode
        g.mode = p[0];
        if (!(g.mode & kModeXa)) {
            xa_reset();
            psx_spu_cd_audio_clear();
        }
        push(g.stat);
        return kIntAck;
    case 0x0F:  // get parameters
        push(g.stat);
        push(g.mode);
        push(0x00);
        push(g.filter_file);
        push(g.filter_channel);
        return kIntAck;
    case 0x10: {  // get logical position
        push_msf(g.last_lba != -1 ? (int64_t)g.last_lba + 150 : read_position());
        push(g.last_header[0] ? g.last_header[0] : 2);
        for (int i = 1; i < 5; i++) push(g.last_header[i]);
        return kIntAck;
    }
    case 0x11: {  // get physical position
        int64_t relative, absolute;
        if (g.reading) {
            absolute = read_position();
            relative = absolute - 150;
        } else {
            relative = current_lba();
            absolute = relative + 150;
        }
        push(0x01);
        push(0x01);
        push_msf(relative);
        push_msf(absolute);
        return kIntAck;
    }
    case 0x13:  // get track count
        push(g.stat);
        push(0x01);
        if (has_disc()) {
            const int32_t count = psx_disc_track_count(g.disc);
            push(to_bcd(count > 1 ? count : 1));
        } else {
            push(0x01);
        }
        return kIntAck;
    case 0x14: {  // get track start
        if (!has_disc()) return error(kErrNotReady);
        int64_t sector;
        const int32_t track = from_bcd(p[0]);
        const int32_t count = psx_disc_track_count(g.disc);
        // A track past the last one is a bad parameter.
        if (p[0] != 0xAA && track > (count > 1 ? count : 1)) return error(kErrBadBcd);
        if (p[0] == 0xAA || track == 0) sector = psx_disc_sector_count(g.disc);
        else sector = psx_disc_track_start(g.disc, track);
        sector += 150;
        if (sector < 0) sector = 0;
        push(g.stat);
        push(to_bcd(sector / 4500));
        push(to_bcd((sector % 4500) / 75));
        return kIntAck;
    }
    case 0x15:  // seek (data)
    case 0x16:  // seek (audio)
        if (!has_disc()) return error(kErrNotReady);
        // A seek ends any read: no sector comes during or after it, and a
        // later read starts at the target.
        stop_reading();
        g.stat &= (uint8_t)~kStatReading;
        for (int i = 0; i < 3; i++) g.read_msf[i] = g.seek_msf[i];
        g.target_unprocessed = false;
        xa_reset();
        psx_spu_cd_audio_clear();
        g.stat |= kStatSeeking | kStatMotor;
        push(g.stat);
        return kIntAck;
    case 0x19:  // test
        if (p[0] == 0x20) {
            // The controller's version: 1994-09-19, version C0.
            push(0x94);
            push(0x09);
            push(0x19);
            push(0xC0);
        } else {
            push(g.stat);
        }
        return kIntAck;
    case 0x1A:  // get ID
        if (!has_disc()) {  // the lid is open: no second response
            push(kStatLidOpen | kStatError);
            push(kErrNotReady);
            return kIntError;
        }
        push(g.stat);
        return kIntAck;
    case 0x1E:  // read table of contents
        push(g.stat);
        return kIntAck;
    default:
        return error(kErrUnknown);
    }
}

// The second response's base delay.
int32_t second_delay(uint8_t cmd) {
    switch (cmd) {
    case 0x07: case 0x08: case 0x1A: return 30000;
    case 0x09: return 10000;
    case 0x0A: return 50000;
    case 0x15: case 0x16: return g.far_seek ? 1806336 : 2048;
    default: return 100000;  // read table of contents
    }
}

// Runs the second half of the pending command and says the response type.
uint8_t run_second(uint8_t cmd) {
    switch (cmd) {
    case 0x07:
        g.stat |= kStatMotor;
        break;
    case 0x08:
        g.stat &= 0x1D;
        break;
    case 0x09:
        g.stat &= (uint8_t)~kStatReading;
        break;
    case 0x15:
    case 0x16:
        g.far_seek = false;
        g.stat &= (uint8_t)~kStatSeeking;
        break;
    case 0x1A:
        if (!has_disc()) {
            push(g.stat | kStatIdError);
            push(0x80);
            return kIntError;
        }
        push(g.stat);
        push(0x00);
        push(0x20);
        push(0x00);
        for (char c : g.region) push((uint8_t)c);
        return kIntComplete;
    default:
        break;
    }
    push(g.stat);
    return kIntComplete;
}

void run_queued() {
    int32_t n = g.queued_count;
    if (n < 0) n = 0;
    if (n > kFifoBytes) n = kFifoBytes;
    memcpy(g.params, g.queued_params, (size_t)n);
    g.param_count = n;
    const uint8_t cmd = g.queued_cmd;
    g.queued_cmd = 0;
    memset(g.queued_params, 0, sizeof g.queued_params);
    g.queued_count = 0;
    g.queued = false;
    psx_cdrom_execute_command(cmd);
}

void write_command(uint8_t cmd) {
    if (g.irq_flag == 0) {
        psx_cdrom_execute_command(cmd);
        return;
    }
    // A response is still posted: the command waits for its acknowledge.
    // A later command replaces one that has not run yet.
    g.queued_cmd = cmd;
    memcpy(g.queued_params, g.params, sizeof g.params);
    g.queued_count = g.param_count;
    g.queued = true;
    g.param_count = 0;
    psx_cdrom_trace('Q', 0, cmd, 0);
    psx_cdrom_command_history_record('Q', cmd, g.queued_params, g.queued_count);
}

void acknowledge(uint8_t value) {
    const uint8_t old = g.irq_flag;
    g.irq_flag = (uint8_t)(old & ~(value & 0x1F));
    if ((old & 0x1F) && (g.irq_flag & 0x1F)) {
        if (value & 0x40) g.param_count = 0;
        return;
    }
    if (old & 0x1F) g.delivered = false;
    if (value & 0x40) g.param_count = 0;
    if (g.queued && g.irq_flag == 0) run_queued();
}

uint8_t read_data_byte() {
    if (!data_request()) return 0;
    const uint8_t b = g.fifo[g.fifo_pos++];
    if (g.fifo_pos >= g.fifo_size) g.fifo_loaded = false;
    return b;
}

int32_t sector_period() {
    return scaled((g.mode & kModeDouble) ? kDoublePeriod : kSinglePeriod);
}

// Sector pacing of a running read.
void read_loop(uint32_t cycles) {
    if (g.irq_flag != 0) {
        // The guest has not acknowledged the last response: the drive waits
        // for it, unless DMA is armed and has emptied the FIFO already.
        if (!psx_dma_cdrom_armed() || g.fifo_loaded) return;
    }
    if (cycles != 0) {
        const int64_t left = (int64_t)g.read_delay - cycles;
        g.read_delay = left > INT32_MIN ? (int32_t)left : INT32_MIN;
    }
    if (g.read_delay > 0) return;

    if (g.irq_flag != 0) {
        psx_cdrom_read_sector(g.read_msf[0], g.read_msf[1], g.read_msf[2]);
    } else {
        if (g.fifo_loaded) psx_cdrom_trace('O', 0, (uint32_t)g.fifo_pos, 0);
        if (psx_cdrom_read_sector(g.read_msf[0], g.read_msf[1], g.read_msf[2])) {
            clear_response();
            push(g.stat);
            post(kIntDataReady);
            psx_event_ring_record('1', g.stat);
            psx_cdrom_raise_irq();
            g_dataready_count++;
        }
    }

    // The position stays on the last sector number it can hold rather than
    // run past it: only a restored state gets there.
    int32_t next_msf[3] = {g.read_msf[0], g.read_msf[1], g.read_msf[2] + 1};
    if (next_msf[2] >= 75) {
        next_msf[2] = 0;
        if (++next_msf[1] >= 60) {
            next_msf[1] = 0;
            next_msf[0]++;
        }
    }
    if (((int64_t)next_msf[0] * 60 + next_msf[1]) * 75 + next_msf[2] <= INT32_MAX)
        memcpy(g.read_msf, next_msf, sizeof next_msf);
    const int32_t period = sector_period();
    const int64_t next = (int64_t)g.read_delay + period;
    g.read_delay = next > 0 ? (int32_t)next : period;
}

}  // namespace

// ---- registers ------------------------------------------------------------------

uint8_t psx_cdrom_read8(uint32_t address) {
    const uint32_t reg = address & 3;
    uint8_t v;
    switch (reg) {
    case 0:
        v = (uint8_t)(g.index | (g.param_count == 0 ? 0x08 : 0) | (g.param_count < kFifoBytes ? 0x10 : 0) |
                      (g.response_read < g.response_count ? 0x20 : 0) | (data_request() ? 0x40 : 0) |
                      (g.queued ? 0x80 : 0));
        break;
    case 1:
        v = read_response_byte();
        break;
    case 2:
        v = read_data_byte();
        break;
    default:
        v = (uint8_t)(((g.index & 1) ? g.irq_flag : g.irq_enable) | 0xE0);
        break;
    }
    psx_cdrom_trace('R', address, v, 1);
    return v;
}

void psx_cdrom_write8(uint32_t address, uint8_t value) {
    psx_cdrom_trace('W', address, value, 1);
    switch (address & 3) {
    case 0:
        g.index = value & 3;
        break;
    case 1:
        if (g.index == 0) write_command(value);
        break;
    case 2:
        if (g.index == 0) {
            if (g.param_count < kFifoBytes) g.params[g.param_count++] = value;
        } else if (g.index == 1) {
            g.irq_enable = value & 0x1F;
        }
        break;
    default:
        if (g.index == 0) {
            g.request = value;
            if (!(value & 0x80)) g.fifo_pos = 0;
        } else if (g.index == 1) {
            acknowledge(value);
        }
        break;
    }
}

// ---- commands -------------------------------------------------------------------

void psx_cdrom_execute_command(uint8_t command) {
    psx_cdrom_trace('C', 0, command, 0);
    psx_event_ring_record_aux('C', command, (uint32_t)g.param_count);
    uint8_t params[kFifoBytes];
    const int32_t n = g.param_count < 0 ? 0 : (g.param_count > kFifoBytes ? kFifoBytes : g.param_count);
    memcpy(params, g.params, sizeof params);
    clear_response();

    const uint8_t type = run_command(command, n);

    post(type);
    g.param_count = 0;
    psx_cdrom_raise_irq();
    psx_cdrom_command_history_record('C', command, params, n);

    if (is_two_part(command) && type == kIntAck) {
        g.pending_cmd = command;
        g.pending = true;
        g.pending_delay = scaled(second_delay(command));
        g.pending_phase = 1;
    }
}

void psx_cdrom_raise_irq(void) {
    if (g.irq_flag == 0) return;
    if (!enabled(g.irq_flag)) {
        psx_cdrom_trace('f', 0, g.irq_flag, 0);
        return;
    }
    if (g.delivery_delay > 0 || g.delivered) return;
    deliver();
}

// ---- time -----------------------------------------------------------------------

uint32_t psx_cdrom_cycles_to_next_event(uint32_t mask) {
    if (!(mask & (1u << PSX_IRQ_CDROM))) return 0xFFFFFFFFu;
    uint32_t e = 0xFFFFFFFFu;
    // A delivered response waits for the guest alone: no cycle count of ours
    // moves it on.
    if (g.irq_flag != 0 && !g.delivered && enabled(g.irq_flag))
        e = g.delivery_delay > 0 ? (uint32_t)g.delivery_delay : 0;
    if (g.pending && g.pending_delay > 0 && (uint32_t)g.pending_delay < e) e = (uint32_t)g.pending_delay;
    if (g.reading && g.read_delay > 0 && (uint32_t)g.read_delay < e) e = (uint32_t)g.read_delay;
    return e;
}

void psx_cdrom_tick(uint32_t cycles) {
    if (g.delivery_delay > 0) {
        const int64_t left = (int64_t)g.delivery_delay - cycles;
        g.delivery_delay = left > 0 ? (int32_t)left : 0;
    }
    deliver_if_due();

    if (g.queued && g.irq_flag == 0) run_queued();

    if (g.pending && cycles != 0 && g.irq_flag == 0) {
        // Kept at 0 once run out: a saved state never holds a negative delay.
        const int64_t left = (int64_t)g.pending_delay - cycles;
        g.pending_delay = left > 0 ? (int32_t)left : 0;
        if (g.pending_delay == 0) {
            g.pending = false;
            clear_response();
            post(run_second(g.pending_cmd));
            psx_event_ring_record('2', g.irq_flag);
            psx_cdrom_raise_irq();
        }
    }

    if (g.reading) read_loop(cycles);

    deliver_if_due();
}

// ---- set-up ---------------------------------------------------------------------

void psx_cdrom_reset(const char *path) {
    DiscImage *const disc = g.disc;
    const int32_t seek_lba = g.seek_lba;
    const int32_t active = g.active_speed, configured = g.configured_speed, rate = g.instant_rate;
    char region[4];
    memcpy(region, g.region, sizeof region);

    g = Controller{};
    g.disc = disc;
    g.seek_lba = seek_lba;
    g.active_speed = active;
    g.configured_speed = configured;
    g.instant_rate = rate;
    memcpy(g.region, region, sizeof region);
    xa_reset();
    psx_spu_cd_audio_clear();
    psx_cdrom_sector_history_clear();

    if (path) {
        // The disc held before is closed once the new one is open (the
        // path may be the old image's own).
        DiscImage *const next = psx_disc_open(path);
        if (g.disc) {
            psx_disc_image_destroy(g.disc);
            delete g.disc;
        }
        g.disc = next;
    }
    g.stat = g.disc ? kStatMotor : kStatLidOpen;

    psx_cdrom_trace_clear();
    psx_cdrom_command_history_clear();
    psx_cdrom_trace('N', 0, g.disc ? 1 : 0, 0);
}

void psx_cdrom_set_region(const char *region) {
    if (!region) return;
    const size_t n = strnlen(region, 4);
    memset(g.region, 0, sizeof g.region);
    memcpy(g.region, region, n);
}

int32_t psx_cdrom_setloc_lba(void) { return g.seek_lba; }

void psx_cdrom_get_status(CdromStatus *out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    out->seq = g_trace_total;
    out->index = g.index;
    out->stat = g.stat;
    out->request = g.request;
    out->irq_enable = g.irq_enable;
    out->irq_flag = g.irq_flag;
    out->mode = g.mode;
    out->seek_minute = g.seek_msf[0];
    out->seek_second = g.seek_msf[1];
    out->seek_frame = g.seek_msf[2];
    out->pending_cmd = g.pending_cmd;
    out->queued_cmd = g.queued_cmd;
    out->queued_flag = g.queued;
    out->queued_param_count = (uint8_t)g.queued_count;
    out->has_disc = has_disc();
    out->param_count = (uint32_t)g.param_count;
    out->response_read = (uint32_t)g.response_read;
    out->response_count = (uint32_t)g.response_count;
    out->sector_read_pos = (uint32_t)g.fifo_pos;
    out->sector_available = g.fifo_loaded;
    out->sector_size = (uint32_t)g.fifo_size;
    out->reading = g.reading;
    out->read_minute = (uint32_t)g.read_msf[0];
    out->read_second = (uint32_t)g.read_msf[1];
    out->read_frame = (uint32_t)g.read_msf[2];
    out->read_cmd = g.read_cmd;
    out->filter_file = g.filter_file;
    out->filter_channel = g.filter_channel;
    out->muted = g.muted;
    out->read_delay = g.read_delay;
    out->pending_active = g.pending;
    out->pending_delay = g.pending_delay;
    out->pending_phase = g.pending_phase;
    out->i_stat = g_psx_i_stat;
    out->last_sector_lba = g.last_lba;
    out->last_sector_size = g.last_size;
    out->last_sector_frame = g.last_frame;
    out->last_sector_mode = g.last_mode_reg;
    out->last_sector_have_raw = g.last_have_raw;
}

// ---- sector delivery ----------------------------------------------------------

void psx_cdrom_start_read(uint8_t command) {
    g.request &= 0x7F;
    g.fifo_pos = 0;
    g.fifo_size = 0;
    g.fifo_loaded = false;
    if (g.mode & kModeXa) {
        xa_reset();
        psx_spu_cd_audio_clear();
    }
    g.read_cmd = command;
    // A new target is sought; otherwise the read goes on after the last
    // sector read (a read after a pause resumes).
    if (g.target_unprocessed) {
        for (int i = 0; i < 3; i++) g.read_msf[i] = g.seek_msf[i];
        g.target_unprocessed = false;
    }
    const int32_t period = (g.mode & kModeDouble) ? kDoublePeriod : kSinglePeriod;
    g.read_delay = scaled(2 * period);
    g.stat |= kStatReading | kStatMotor;  // a read spins a stopped motor up
    g.reading = true;
    psx_event_ring_record_aux('r', command, (uint32_t)g.read_delay);
}

// A negative divisor means nothing (and a snapshot would refuse it): such
// a value keeps the drive at its real speed.
void psx_cdrom_set_configured_speed(int32_t speed) { g.configured_speed = speed < 0 ? 1 : speed; }

int32_t psx_cdrom_apply_configured_speed(void) {
    g.active_speed = g.configured_speed;
    return g.active_speed;
}

void psx_cdrom_set_instant_rate(int32_t rate) {
    g.instant_rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
}

int32_t psx_cdrom_instant_rate(void) { return g.instant_rate; }

int psx_cdrom_xa_active(void) { return g.xa_playing; }

int psx_cdrom_load_active(void) {
    if (g.xa_playing) return 0;
    if (g.reading) return 1;
    if (g_burst_count == 0) return 0;
    const CdromBurst &newest = g_bursts[(g_burst_count - 1) % kBursts];
    return newest.end_frame + 30u >= psx_frame_count32() ? 1 : 0;
}

int psx_cdrom_bursts_copy(CdromBurst *out, int max) {
    if (!out || max <= 0) return 0;
    const uint32_t kept = g_burst_count < kBursts ? g_burst_count : kBursts;
    const uint32_t n = (uint32_t)max < kept ? (uint32_t)max : kept;
    for (uint32_t i = 0; i < n; i++) out[i] = g_bursts[(g_burst_count - 1 - i) % kBursts];
    return (int)n;
}

uint32_t psx_cdrom_burst_count(void) { return g_burst_count; }
uint64_t psx_cdrom_dataready_count(void) { return g_dataready_count; }

namespace {

// Read once: a non-empty value whose first character is not '0' turns it on.
int8_t g_dma_trace = -1;
bool dma_trace_on() {
    if (g_dma_trace < 0) {
        const char *v = getenv("PSX_CD_DMA_TRACE");
        g_dma_trace = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return g_dma_trace == 1;
}

inline bool dma_word_ready() { return (g.request & 0x80) && g.fifo_loaded && g.fifo_pos + 3 < g.fifo_size; }

}  // namespace

int psx_cdrom_dma_has_word(void) { return dma_word_ready(); }

uint32_t psx_cdrom_dma_read_word(void) {
    if (!dma_word_ready()) return 0;
    const uint8_t *b = g.fifo + g.fifo_pos;
    const uint32_t w = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    g.fifo_pos += 4;
    if (g.fifo_pos >= g.fifo_size) g.fifo_loaded = false;
    if (dma_trace_on()) psx_cdrom_trace('D', 0, w, 4);
    return w;
}

uint32_t psx_cdrom_dma_word_count(void) {
    if (g.fifo_size > 0) return (uint32_t)(g.fifo_size + 3) / 4;
    return (g.mode & kModeWhole) ? 585u : 512u;
}

// ---- reading and decoding sectors ---------------------------------------------

namespace {

uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void note_burst() {
    const uint32_t frame = psx_frame_count32();
    const uint64_t now = monotonic_ms();
    CdromBurst *b = g_burst_count ? &g_bursts[(g_burst_count - 1) % kBursts] : nullptr;
    if (!b || b->end_frame + 30u < frame) {
        b = &g_bursts[g_burst_count % kBursts];
        g_burst_count++;
        *b = CdromBurst{};
        b->start_frame = frame;
        b->start_tick = now;
    }
    b->end_frame = frame;
    b->end_tick = now;
    b->divisor = (uint32_t)g.active_speed;
    b->rate = (uint32_t)g.instant_rate;
    b->sectors++;
}

void record_sector(const uint8_t *first, bool delivered, bool decoded) {
    CdromSectorRecord *const r = sector_ring();
    if (!r) return;
    const uint64_t seq = g_sector_total++;
    CdromSectorRecord &e = r[seq & (PSX_CDROM_HISTORY_SIZE - 1)];
    e.seq = seq;
    e.lba = g.last_lba;
    e.size = (int32_t)g.last_size;
    e.frame = g.last_frame;
    e.mode = g.last_mode_reg;
    e.have_raw = g.last_have_raw;
    e.raw_mode = g.last_header[0];
    e.xa_file = g.last_header[1];
    e.xa_channel = g.last_header[2];
    e.xa_submode = g.last_header[3];
    e.xa_coding = g.last_header[4];
    e.data_delivered = delivered;
    e.xa_audio_delivered = decoded;
    e.skip_reason = delivered ? 0 : 1;
    e.bytes_len = sizeof e.bytes;
    memcpy(e.bytes, first, sizeof e.bytes);
}

// Real-time audio sectors: submode bits 2 (audio) and 6 (real-time).
inline bool realtime_audio(const uint8_t *h) { return h[0] == 2 && (h[3] & 0x44) == 0x44; }

// The standard XA prediction filters.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

// The decoder of one sound unit, from its header byte and the channel's
// history. Each sample is n << shift plus the filtered history, (s1 x k0 +
// s2 x k1 + 32) >> 6, clamped; n << shift goes inside the shift as n x 2^(shift
// + 6), which is the same sum and keeps it off the chain from one sample to
// the next.
struct UnitDecoder {
    int32_t k0, k1, scale, s1, s2;
    UnitDecoder(uint8_t h, const int32_t *hist) {
        const int range = h & 15;
        const int filter = (h >> 4) & 3;
        k0 = kK0[filter];
        k1 = kK1[filter];
        scale = 1 << ((range >= 13 ? 3 : 12 - range) + 6);  // ranges 13-15 act as 9
        s1 = hist[0];
        s2 = hist[1];
    }
    int16_t step(uint32_t nibble) {
        const int32_t n = (int32_t)(nibble << 28) >> 28;
        int32_t s = (s1 * k0 + (s2 * k1 + 32 + n * scale)) >> 6;
        s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
        s2 = s1;
        s1 = s;
        return (int16_t)s;
    }
    void keep(int32_t *hist) const {
        hist[0] = s1;
        hist[1] = s2;
    }
};

// Column c of a group in stereo: the low nibbles left, the high ones right,
// two chains of history decoded side by side.
inline void decode_stereo_column(const uint8_t *group, int c, int16_t *frames, int32_t *left, int32_t *right) {
    UnitDecoder l(group[4 + 2 * c], left), r(group[5 + 2 * c], right);
    for (int i = 0; i < 28; i++) {
        const uint8_t b = group[16 + c + 4 * i];
        frames[2 * i] = l.step(b & 15u);
        frames[2 * i + 1] = r.step((uint32_t)b >> 4);
    }
    l.keep(left);
    r.keep(right);
}

// Column c of a group in mono: the low unit, then the high one.
inline void decode_mono_column(const uint8_t *group, int c, int16_t *samples, int32_t *hist) {
    for (int half = 0; half < 2; half++) {
        UnitDecoder u(group[4 + 2 * c + half], hist);
        for (int i = 0; i < 28; i++) {
            const uint8_t b = group[16 + c + 4 * i];
            samples[28 * half + i] = u.step(half ? (uint32_t)b >> 4 : b & 15u);
        }
        u.keep(hist);
    }
}

constexpr int32_t kXaOutFrames = 9408;

// Output I of a block of seven: Step x I / 7 samples past the block's first,
// the whole part the sample's place, the remainder k its phase in sevenths.
template <int Step, bool Mono, int I>
inline void resample_one(const int16_t *in, int32_t j, int16_t *f) {
    constexpr int32_t at = Step * I / 7, k = Step * I % 7;
    f += 2 * I;
    if (Mono) {
        const int32_t a = in[j + at], b = in[j + at + 1];
        f[0] = f[1] = (int16_t)(a + (b - a) * k / 7);
    } else {
        for (int ch = 0; ch < 2; ch++) {
            const int32_t a = in[2 * (j + at) + ch], b = in[2 * (j + at + 1) + ch];
            f[ch] = (int16_t)(a + (b - a) * k / 7);
        }
    }
}

template <int Step, bool Mono, int... I>
inline void resample_block(const int16_t *in, int32_t j, int16_t *f, std::integer_sequence<int, I...>) {
    (resample_one<Step, Mono, I>(in, j, f), ...);
}

// Linear interpolation to 44100 Hz, afresh for every sector: output o lies
// o x rate / 44100 samples in, and takes a + (b - a) x p / 44100 of the
// sample there (a) and the next (b; the last sample is its own next). Both
// rates are whole sevenths of 44100 (18900 = 3/7, 37800 = 6/7): every phase
// p is k x 6300, the step is exactly (b - a) x k / 7, and seven outputs take
// Step samples. Whole blocks of seven run on that form; the sector's end,
// where the next sample runs out, on the general one. in holds n samples of
// one channel (Mono, played on both) or n interleaved frames.
template <int Step, bool Mono>
int32_t resample(const int16_t *in, int32_t n, int16_t *out) {
    constexpr int32_t kRate = Step * 6300;
    int32_t o = 0, j = 0;
    for (; j + Step < n && o + 7 <= kXaOutFrames; j += Step, o += 7)
        resample_block<Step, Mono>(in, j, out + 2 * o, std::make_integer_sequence<int, 7>{});
    // The product of (b - a) and the phase passes 2^31: 64 bits here.
    int32_t p = 0;
    while (j < n && o < kXaOutFrames) {
        const int32_t next = j + 1 < n ? j + 1 : j;
        for (int ch = 0; ch < 2; ch++) {
            const int64_t a = Mono ? in[j] : in[2 * j + ch], b = Mono ? in[next] : in[2 * next + ch];
            out[2 * o + ch] = (int16_t)(a + (b - a) * p / 44100);
        }
        o++;
        p += kRate;
        if (p >= 44100) {
            p -= 44100;
            j++;
        }
    }
    return o;
}

}  // namespace

int psx_cdrom_decode_xa(const uint8_t *raw, const uint8_t *header) {
    if (!raw || !header) return 0;
    if (!(g.mode & kModeXa) || !realtime_audio(header)) return 0;
    const uint8_t file = header[1], channel = header[2], coding = header[4];
    const uint32_t what = (uint32_t)file << 16 | (uint32_t)channel << 8 | coding;
    if ((g.mode & kModeFilter) && (file != g.filter_file || channel != g.filter_channel)) {
        psx_cdrom_trace('a', 0, what, 0);
        return 0;
    }
    if ((coding & 0x08) || (coding & 0x30)) {
        psx_cdrom_trace('X', 0, what, 0);
        return 0;
    }
    const int32_t rate = (coding & 0x04) ? 18900 : 37800;
    const bool stereo = coding & 1;

    if (!(g.xa_playing && file == g.xa_file && channel == g.xa_channel && coding == g.xa_coding)) {
        g.xa_left[0] = g.xa_left[1] = g.xa_right[0] = g.xa_right[1] = 0;
        g.xa_file = file;
        g.xa_channel = channel;
        g.xa_coding = coding;
        g.xa_playing = true;
    }

    // The sector's samples at its own rate: (left, right) frames, or one
    // channel for mono.
    static int16_t in[4032 * 2];
    static int16_t out[kXaOutFrames * 2];
    int32_t o;
    if (stereo) {
        for (int grp = 0; grp < 18; grp++) {
            const uint8_t *group = raw + 24 + grp * 128;
            for (int c = 0; c < 4; c++)
                decode_stereo_column(group, c, in + 2 * 28 * (4 * grp + c), g.xa_left, g.xa_right);
        }
        o = rate == 18900 ? resample<3, false>(in, 2016, out) : resample<6, false>(in, 2016, out);
    } else {
        for (int grp = 0; grp < 18; grp++) {
            const uint8_t *group = raw + 24 + grp * 128;
            for (int c = 0; c < 4; c++)
                decode_mono_column(group, c, in + 56 * (4 * grp + c), g.xa_left);
        }
        g.xa_right[0] = g.xa_left[0];
        g.xa_right[1] = g.xa_left[1];
        o = rate == 18900 ? resample<3, true>(in, 4032, out) : resample<6, true>(in, 4032, out);
    }
    // Muting only turns the output down: the stream is decoded all the same.
    if (g.muted) memset(out, 0, sizeof(int16_t) * 2 * (size_t)o);
    psx_spu_cd_audio_push(out, o);
    psx_cdrom_trace('A', 0, (uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)coding << 8 | ((o >> 5) & 0xFF), 0);
    return 1;
}

int psx_cdrom_read_sector(int32_t minute, int32_t second, int32_t frame) {
    // Wide, then held to the image's range: anything past it reads as zeros.
    const int64_t wide = ((int64_t)minute * 60 + second) * 75 + frame - 150;
    const int32_t lba = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : (int32_t)wide;
    static uint8_t raw[2352];
    uint8_t user[2048];
    uint8_t header[5] = {};
    bool have_raw = false;
    if (g.disc && psx_disc_read_raw_sector(g.disc, lba, raw, (int32_t)sizeof raw)) {
        have_raw = true;
        memcpy(user, raw + 24, sizeof user);
        header[0] = raw[15];
        if (header[0] == 2) memcpy(header + 1, raw + 16, 4);
    } else if (!g.disc || !psx_disc_read_sector(g.disc, lba, user)) {
        memset(user, 0, sizeof user);
    }

    const bool decoded = have_raw && psx_cdrom_decode_xa(raw, header);
    const bool delivered = !decoded && !((g.mode & kModeFilter) && realtime_audio(header));

    // Cleared as a whole: the bytes past the new size are zeroed below.
    g.fifo_pos = 0;
    if (delivered) {
        if (!(g.mode & kModeWhole)) {
            memcpy(g.fifo, user, sizeof user);
            g.fifo_size = 2048;
        } else if (have_raw) {
            memcpy(g.fifo, raw + 12, kSectorBuffer);
            g.fifo_size = kSectorBuffer;
        } else {
            const int32_t msf = lba + 150;
            g.fifo[0] = to_bcd(msf / 4500);
            g.fifo[1] = to_bcd((msf / 75) % 60);
            g.fifo[2] = to_bcd(msf % 75);
            g.fifo[3] = 0x02;
            memset(g.fifo + 4, 0, 8);
            memcpy(g.fifo + 12, user, sizeof user);
            g.fifo_size = 2060;
        }
        memset(g.fifo + g.fifo_size, 0, (size_t)(kSectorBuffer - g.fifo_size));
        g.fifo_loaded = true;
        memcpy(g.last_copy, g.fifo, sizeof g.last_copy);
        g.last_size = (uint32_t)g.fifo_size;
        note_burst();
    } else {
        memset(g.fifo, 0, sizeof g.fifo);
        g.fifo_size = 0;
        g.fifo_loaded = false;
        memset(g.last_copy, 0, sizeof g.last_copy);
        memcpy(g.last_copy, user, sizeof user);
        g.last_size = 2048;
    }

    g.last_lba = lba;
    g.last_frame = psx_frame_count32();
    g.last_mode_reg = g.mode;
    g.last_have_raw = have_raw;
    memcpy(g.last_header, header, sizeof header);
    record_sector(delivered ? g.fifo : user, delivered, decoded);
    psx_cdrom_trace('S', 0, (uint32_t)lba, 0);
    if (!delivered)
        psx_cdrom_trace('s', 0, (uint32_t)header[1] << 24 | (uint32_t)header[2] << 16 | (uint32_t)header[3] << 8 | header[4], 0);
    return delivered;
}

// ---- trace rings ----------------------------------------------------------------

void psx_cdrom_trace(uint8_t kind, uint32_t address, uint32_t value, uint8_t width) {
    CdromTraceEntry *const r = trace_ring();
    if (!r) return;
    const uint64_t seq = g_trace_total++;
    CdromTraceEntry &e = r[seq & (PSX_CDROM_TRACE_SIZE - 1)];
    e.seq = seq;
    e.addr = address;
    e.val = value;
    e.func = g_psx_last_func_addr;
    e.pc = g_psx_last_store_pc;
    e.frame = psx_frame_count32();
    e.i_stat = g_psx_i_stat;
    e.kind = kind;
    e.w = width;
    e.index = g.index;
    e.stat = g.stat;
    e.irq_enable = g.irq_enable;
    e.irq_flag = g.irq_flag;
    e.param = (uint8_t)g.param_count;
    e.resp_read = (uint8_t)g.response_read;
    e.resp_count = (uint8_t)g.response_count;
    e.sector_avail = g.fifo_loaded;
    e.request = g.request;
    e.mode = g.mode;
    e.pending_cmd = g.pending_cmd;
    e.pending = g.pending;
    e.reading = g.reading;
    e.read_cmd = g.read_cmd;
    e.sector_pos = (uint32_t)g.fifo_pos;
    e.sector_size = (uint32_t)g.fifo_size;
    e.pending_delay = g.pending_delay;
    e.read_delay = g.read_delay;
}

void psx_cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t *params, int32_t count) {
    CdromCommandRecord *const r = command_ring();
    if (!r) return;
    const uint64_t seq = g_command_total++;
    CdromCommandRecord &e = r[seq & (PSX_CDROM_HISTORY_SIZE - 1)];
    memset(&e, 0, sizeof e);
    e.seq = seq;
    e.frame = psx_frame_count32();
    e.func = g_psx_last_func_addr;
    e.pc = g_psx_last_store_pc;
    e.i_stat = g_psx_i_stat;
    e.kind = kind;
    e.cmd = command;
    const int32_t n = count < 0 ? 0 : (count > kFifoBytes ? kFifoBytes : count);
    e.param_count = (uint8_t)n;
    if (params && n) memcpy(e.params, params, (size_t)n);
    e.stat = g.stat;
    e.request = g.request;
    e.irq_enable = g.irq_enable;
    e.irq_flag = g.irq_flag;
    e.mode = g.mode;
    memcpy(e.seek_msf, g.seek_msf, 3);
    for (int i = 0; i < 3; i++) e.read_msf[i] = (uint8_t)g.read_msf[i];
    e.read_cmd = g.read_cmd;
    e.reading = g.reading;
    e.pending_cmd = g.pending_cmd;
    e.pending = g.pending;
    e.queued_cmd = g.queued_cmd;
    e.queued = g.queued;
}

uint64_t psx_cdrom_trace_get(const CdromTraceEntry **out) {
    if (out) *out = trace_ring();
    return g_trace_total;
}

uint64_t psx_cdrom_command_history_get(const CdromCommandRecord **out) {
    if (out) *out = command_ring();
    return g_command_total;
}

uint64_t psx_cdrom_sector_history_get(const CdromSectorRecord **out) {
    if (out) *out = sector_ring();
    return g_sector_total;
}

// An unmapped ring is already all zero.
void psx_cdrom_trace_clear(void) {
    if (g_trace && g_trace_total) memset(g_trace, 0, sizeof(CdromTraceEntry) * PSX_CDROM_TRACE_SIZE);
    g_trace_total = 0;
}

void psx_cdrom_command_history_clear(void) {
    if (g_commands && g_command_total) memset(g_commands, 0, sizeof(CdromCommandRecord) * PSX_CDROM_HISTORY_SIZE);
    g_command_total = 0;
}

void psx_cdrom_sector_history_clear(void) {
    if (g_sectors && g_sector_total) memset(g_sectors, 0, sizeof(CdromSectorRecord) * PSX_CDROM_HISTORY_SIZE);
    g_sector_total = 0;
}

uint32_t psx_cdrom_sector_dump(uint32_t offset, uint32_t length, uint8_t *destination, CdromSectorDumpInfo *info) {
    if (info) {
        memset(info, 0, sizeof *info);
        info->available = g.fifo_loaded;
        info->read_pos = (uint32_t)g.fifo_pos;
        info->size = (uint32_t)g.fifo_size;
        info->last_lba = g.last_lba;
        info->last_size = g.last_size;
        info->last_frame = g.last_frame;
        info->last_mode = g.last_mode_reg;
        info->last_have_raw = g.last_have_raw;
    }
    if (!destination || g.last_size == 0 || offset >= g.last_size) return 0;
    const uint32_t n = length < g.last_size - offset ? length : g.last_size - offset;
    memcpy(destination, g.last_copy + offset, n);
    return n;
}

// ---- snapshot -------------------------------------------------------------------

namespace {

// The blob's byte order of fields, written once: Writer saves a const
// Controller through it, Reader loads one.
struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) *p++ = (uint8_t)(v >> (8 * i));
    }
    void i32(int32_t v) { u32((uint32_t)v); }
    void flag(bool v) { u32(v ? 1u : 0u); }
    void flag8(bool v) { u8(v ? 1 : 0); }
    void bytes(const void *src, size_t n) {
        memcpy(p, src, n);
        p += n;
    }
    void pad(size_t n) {
        memset(p, 0, n);
        p += n;
    }
};

struct Reader {
    const uint8_t *p;
    void u8(uint8_t &v) { v = *p++; }
    void u32(uint32_t &v) {
        v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)*p++ << (8 * i);
    }
    void i32(int32_t &v) {
        uint32_t u;
        u32(u);
        v = (int32_t)u;
    }
    void flag(bool &v) {
        uint32_t u;
        u32(u);
        v = u != 0;
    }
    void flag8(bool &v) { v = *p++ != 0; }
    void bytes(void *dst, size_t n) {
        memcpy(dst, p, n);
        p += n;
    }
    void pad(size_t n) { p += n; }
};

template <typename IO, typename C>
void fields(IO &io, C &c) {
    io.u8(c.index);
    io.u8(c.stat);
    io.u8(c.request);
    io.u8(c.irq_enable);
    io.u8(c.irq_flag);
    io.flag(c.delivered);
    io.u32(c.response_seq);
    io.u32(c.delivered_seq);
    io.i32(c.delivery_delay);
    io.bytes(c.params, sizeof c.params);
    io.i32(c.param_count);
    io.bytes(c.response, sizeof c.response);
    io.i32(c.response_read);
    io.i32(c.response_count);
    io.bytes(c.fifo, sizeof c.fifo);
    io.i32(c.fifo_pos);
    io.flag(c.fifo_loaded);
    io.i32(c.fifo_size);
    io.bytes(c.last_copy, sizeof c.last_copy);
    io.i32(c.last_lba);
    io.u32(c.last_size);
    io.u32(c.last_frame);
    io.u8(c.last_mode_reg);
    io.u8(c.last_have_raw);
    io.bytes(c.last_header, sizeof c.last_header);
    io.bytes(c.seek_msf, sizeof c.seek_msf);
    io.i32(c.seek_lba);
    io.flag(c.far_seek);
    io.flag(c.reading);
    for (auto &v : c.read_msf) io.i32(v);
    io.u8(c.mode);
    io.u8(c.read_cmd);
    io.i32(c.read_delay);
    io.u8(c.filter_file);
    io.u8(c.filter_channel);
    io.flag8(c.muted);
    io.i32(c.xa_left[0]);
    io.i32(c.xa_left[1]);
    io.i32(c.xa_right[0]);
    io.i32(c.xa_right[1]);
    io.u8(c.xa_file);
    io.u8(c.xa_channel);
    io.u8(c.xa_coding);
    io.flag(c.xa_playing);
    io.i32(c.active_speed);
    io.i32(c.configured_speed);
    io.i32(c.instant_rate);
    io.u8(c.pending_cmd);
    io.flag8(c.target_unprocessed);
    io.pad(2);
    io.flag(c.pending);
    io.i32(c.pending_delay);
    io.u32(c.pending_phase);
    io.u8(c.queued_cmd);
    io.bytes(c.queued_params, sizeof c.queued_params);
    io.pad(3);
    io.i32(c.queued_count);
    io.flag(c.queued);
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Counts and positions index the FIFOs, sizes bound copies, the instant
// rate divides: a blob the controller could not run with is refused whole.
bool sane(const Controller &c) {
    if (c.index > 3 || c.irq_enable > 0x1F || c.irq_flag > 7) return false;
    if ((uint32_t)c.param_count > 16 || (uint32_t)c.response_count > 16 || (uint32_t)c.queued_count > 16 ||
        (uint32_t)c.response_read > 31)
        return false;
    // Every read position a read can reach: BCD seconds and frames up to
    // 99 (they carry on the next sector), and a sector number that fits.
    if (c.read_msf[0] < 0 || !in_range(c.read_msf[1], 0, 99) || !in_range(c.read_msf[2], 0, 99) ||
        ((int64_t)c.read_msf[0] * 60 + c.read_msf[1]) * 75 + c.read_msf[2] > INT32_MAX)
        return false;
    // The seek target becomes the read position: the same BCD bounds.
    for (uint8_t v : c.seek_msf)
        if (v > 99) return false;
    if (c.fifo_size != 0 && c.fifo_size != 2048 && c.fifo_size != 2060 && c.fifo_size != 2340) return false;
    if (!in_range(c.fifo_pos, 0, c.fifo_size)) return false;
    if (c.last_size > (uint32_t)kSectorBuffer) return false;
    if (c.delivery_delay < 0 || c.read_delay < 0 || c.pending_delay < 0) return false;
    if (!in_range(c.instant_rate, 1, 4096) || c.active_speed < 0 || c.configured_speed < 0) return false;
    for (int32_t v : {c.xa_left[0], c.xa_left[1], c.xa_right[0], c.xa_right[1]})
        if (!in_range(v, -32768, 32767)) return false;
    if (c.pending && !is_two_part(c.pending_cmd)) return false;
    return true;
}

}  // namespace

uint32_t psx_cdrom_snapshot_size(void) { return PSX_CDROM_SNAPSHOT_SIZE; }

void psx_cdrom_snapshot_save(uint8_t *buffer) {
    if (!buffer) return;
    Writer w{buffer};
    fields(w, static_cast<const Controller &>(g));
}

int psx_cdrom_snapshot_restore(const uint8_t *buffer, uint32_t size) {
    if (!buffer || size != PSX_CDROM_SNAPSHOT_SIZE) return 0;
    // Loaded into a copy first, so a refused blob changes nothing.
    static Controller next;
    next = g;
    Reader r{buffer};
    fields(r, next);
    if (!sane(next)) return 0;
    g = next;
    return 1;
}
