// Serial port 0 with the pads and the memory-card protocol.
//
// Pad bytes are exchanged inside the guest's TX write and acknowledged 1258
// cycles later; every other byte shifts for 1088 cycles, is exchanged, and is
// acknowledged 170 cycles after that, with one more byte allowed to wait.
// One card state machine serves both ports: the state of a port that is not
// being addressed is parked in that port's record.
#include "devices/sio.h"

#include <string.h>

#include <initializer_list>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "debugport/debug.h"
#include "devices/memcard.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/trace.h"
#include "diagnostics/watchdog.h"
#include "platform/memory.h"

// Non-zero while a shift, a waiting byte or an ACK is outstanding. psx_sio_tick returns at once
// when it is 0, so code that arms or stops a timer must keep it in step.
int32_t g_psx_sio_timing_active = 0;

static_assert(sizeof(SioIrqLogEntry) == 32, "two interrupt-log records a cache line");

namespace {

// STAT bits.
constexpr uint16_t kTxReady = 0x0001;
constexpr uint16_t kRxWaiting = 0x0002;
constexpr uint16_t kTxDone = 0x0004;
constexpr uint16_t kAckLevel = 0x0080;
constexpr uint16_t kIrqReq = 0x0200;
constexpr uint16_t kExchangeBits = kTxReady | kRxWaiting | kTxDone;

// CTRL bits.
constexpr uint16_t kTxEnable = 0x0001;
constexpr uint16_t kDtr = 0x0002;
constexpr uint16_t kAckWrite = 0x0010;
constexpr uint16_t kReset = 0x0040;
constexpr uint16_t kAckIrqEnable = 0x1000;
constexpr uint16_t kPortBit = 0x2000;

constexpr int32_t kShiftCycles = 1088;
constexpr int32_t kCardAckCycles = 170;
// Equals 1088 + 170: a pad byte is exchanged at once, yet its ACK comes as late as that of a byte
// that shifts first.
constexpr int32_t kPadAckCycles = 1258;

// Addressed device, as the snapshot codes it.
enum Device : uint32_t { kDevNone = 0, kDevPad = 1, kDevCard = 2 };
// Transfer kind of a selection.
enum Kind : uint32_t { kKindNone = 0, kKindCardPaced = 1, kKindPadImmediate = 2, kKindOtherPaced = 3 };

// Port event kinds for the starvation ring.
enum Event : uint32_t {
    kEvTx = 1, kEvData = 2, kEvStat = 3, kEvCtrl = 4, kEvMode = 5, kEvBaud = 6, kEvShift = 7, kEvBuffered = 8,
    kEvDropped = 9, kEvShiftDone = 10, kEvAck = 11, kEvDtrRaised = 12, kEvDeselect = 13, kEvReset = 14,
};

// Event-ring records: the serial line, with detail 1 ACK, 2 read, 3 write, 4 catch-up.
constexpr uint8_t kEventKind = 7;

// Card protocol states that name a place in a sequence.
constexpr uint32_t kCardReadData = 10;
constexpr uint32_t kCardReadEnd = 12;
constexpr uint32_t kCardWriteData = 13;
constexpr uint32_t kCardWriteEnd = 17;
constexpr uint32_t kCardIdentEnd = 21;
// The identify sequence's 5C 5D, between its 5A 5D and 04 00 00 80.
constexpr uint32_t kCardIdent5C = 22;
constexpr uint32_t kCardIdent5D = 23;
// Upper bound for states accepted from a snapshot. The state numbers are stored there, so
// renumbering them changes what a saved section means.
constexpr uint32_t kCardMaxState = 23;
// Flag bit 3: a new card, set at power-on until a write is accepted.
constexpr uint8_t kFlagNewCard = 0x08;

// The part of a card transaction that moves as a whole between the working state and a port's
// parked record.
struct CardPortState {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t msb, lsb;
    uint8_t buf[128];
    // Runs from 0 to 128; 128 is reached only as the data phase ends, when the state moves on in
    // the same step.
    uint32_t index;
    uint8_t chk;  // checksum, or the end byte of a write
    uint8_t flag;
};

// The port sits outside the base, so copying the base in or out leaves it alone and callers must
// set it themselves.
struct CardState : CardPortState {
    uint32_t port;  // the port of the last card select
};

// Host input and pad mode for one port. A clear button bit means pressed, so 0xFFFF is a pad at
// rest.
struct PadPort {
    uint16_t buttons;
    uint8_t axes[4];  // lx, ly, rx, ry
    uint8_t analog;
    uint8_t dualshock;
    uint8_t config;
    uint8_t lock;
    // A mode change asked for by the host, applied by psx_pad_exchange_byte at the start of a
    // sequence, once the pad is neither locked nor in config mode.
    int8_t pending;  // -1 none, 0 digital, 1 analog
    uint8_t map[6];  // what command 0x4D last set (0xFF each at reset)
};

// One sequence shared by both ports. State 0 waits for a select, 1 for the command and 2 sends the
// reply; pos is the next reply byte to send.
struct PadProto {
    uint32_t state;
    uint8_t cmd;
    uint8_t pos;
    uint8_t len;
    uint8_t reply[8];
};

struct Port {
    uint8_t tx, rx;
    uint16_t stat, mode, ctrl, baud;
    uint32_t device;
    // The port latched when the device was addressed; the pad exchange uses this, not the current
    // CTRL bit.
    uint32_t port;
    uint32_t kind;
    // Bytes sent since DTR rose. Zero tells tx_write that a new selection has begun.
    uint32_t sel_bytes;
    int32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_left;
    // The ACK interrupt enable as it was when the byte was written, since CTRL may change while
    // the byte shifts.
    int32_t shift_irq;
    int32_t buffered;
    uint8_t buffered_byte;
    int32_t buffered_irq;
    int32_t ack_pending;
    int32_t ack_left;
    int32_t ack_irq;
    // Number of STAT reads that may still see the ACK level before it drops.
    int32_t ack_hold;
    int32_t countdown_pending;
    int32_t countdown;
    // What the next interrupt-log record says about the ACK that raised it.
    uint8_t log_src, log_port, log_marker, log_mc;
    uint32_t log_byte_seq;
};

// Diagnostic totals. psx_sio_reset leaves them running, apart from last_stat_read, and they are
// not part of the snapshot.
struct Counters {
    uint32_t byte_seq;
    int32_t tx_writes, tx_gated, last_ctrl_on_tx;
    int32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_read_done;
    uint32_t mc_last_caller;
    int32_t mc_aborts, mc_abort_state, mc_abort_ctrl, mc_max_state;
    int32_t countdown_after_card;
    uint64_t buffered, promoted, promoted_in_card, dropped;
    uint32_t accesses;
    uint16_t last_stat_read;
    uint32_t irq_total;
    uint32_t trace_total;
    uint32_t txn_total;
    uint32_t txn_seq;
};

Port g_port;
PadPort g_pad[2];
uint8_t g_connected;  // bit per port
PadProto g_pp;
int g_legacy;
CardState g_card;
// One record per port. Its flag byte is the lasting copy, because psx_sio_select_card_port copies
// it over the working one.
CardPortState g_parked[2];
Counters g_n;
SioArmAudit g_audit;
// Cleared at the start of each exchange, raised by count_abort and stored with that byte's trace
// record.
int g_abort_this_byte;

SioByteTraceEntry *g_trace_ring;
SioIrqLogEntry *g_irq_ring;
CardTxn *g_txn_ring;
CardTxn g_txn;
int g_txn_open;

// ---- small helpers ---------------------------------------------------------

// The watchdog thread samples these without a lock.
inline void set_timing_active(int32_t v) { __atomic_store_n(&g_psx_sio_timing_active, v, __ATOMIC_RELAXED); }
// The interrupt service notes when the count last moved (card activity holds VBlank).
inline void count_byte() {
    // The increment is a plain read followed by an atomic store. That is enough for readers in
    // other threads, but only while a single thread counts.
    __atomic_store_n(&g_n.byte_seq, g_n.byte_seq + 1, __ATOMIC_RELAXED);
    psx_irq_attention_set();
}

inline uint32_t selected_port() { return (g_port.ctrl & kPortBit) ? 1u : 0u; }
inline bool card_in_progress(const CardPortState &c) { return c.state != 0; }
inline uint8_t guest_counter() { return g_psx_ram[0x7514]; }

void clear_parked(CardPortState &c) {
    // The flag outlives any transaction: it tells whether the port's card has accepted a write
    // since power-on.
    const uint8_t flag = c.flag;
    memset(&c, 0, sizeof c);
    c.flag = flag;
}

// The working state back to idle; its flag byte and port stay.
void clear_card() {
    const uint8_t flag = g_card.flag;
    const uint32_t port = g_card.port;
    memset(&g_card, 0, sizeof g_card);
    g_card.flag = flag;
    g_card.port = port;
}

void park_card(uint32_t port) {
    CardPortState &p = g_parked[port & 1];
    // The cast copies the base part only. The working state is then cleared, so just one of the
    // two copies carries the transaction.
    p = static_cast<const CardPortState &>(g_card);
    clear_card();
}

void count_abort() {
    g_n.mc_aborts++;
    // Reads the working state, so callers must count the abort before they clear it.
    g_n.mc_abort_state = (int32_t)g_card.state;
    g_n.mc_abort_ctrl = g_port.ctrl;
    g_abort_this_byte = 1;
}

template <typename T>
T *ring(T *&slot, size_t count, const char *what) {
    // The region is allocated at first use and kept. Callers test the result for null and skip the
    // record then, while their totals still advance.
    if (!slot) slot = static_cast<T *>(platform_zeroed_region(sizeof(T) * count, what));
    return slot;
}

// ---- card transaction log -----------------------------------------------------

void txn_close(uint8_t reason) {
    // Reasons used here: 1 finished, 2 a new select during a transaction, 3 reset, 4 a byte that
    // ended another port's transaction, 5 unknown command, 6 deselect or any other early end. The
    // terminal state is read from the working state, so close before clearing.
    if (!g_txn_open) return;
    g_txn.end_reason = reason;
    g_txn.end_func = g_psx_last_func_addr;
    g_txn.terminal_state = (uint8_t)g_card.state;
    if (CardTxn *r = ring(g_txn_ring, PSX_CARD_TXN_RING, "the card transaction log"))
        r[g_n.txn_total & (PSX_CARD_TXN_RING - 1)] = g_txn;
    g_n.txn_total++;
    g_txn_open = 0;
}

void txn_open() {
    if (g_txn_open) return;
    memset(&g_txn, 0, sizeof g_txn);
    g_txn.txn_seq = g_n.txn_seq++;
    g_txn.start_byte_seq = g_txn.end_byte_seq = g_n.byte_seq;
    g_txn.start_func = g_psx_last_func_addr;
    g_txn.slot = (uint8_t)g_card.port;
    // 0xFFFF stands for a sector not yet known; txn_byte fills in the real one.
    g_txn.sector = 0xFFFF;
    g_txn_open = 1;
}

void txn_byte(uint8_t tx, uint8_t rx) {
    if (!g_txn_open) return;
    // A full read takes 140 bytes and a write 138, so both fit. Beyond 256 the bytes are no longer
    // stored but still counted, up to 65535.
    if (g_txn.byte_count < 256) {
        g_txn.sent[g_txn.byte_count] = tx;
        g_txn.received[g_txn.byte_count] = rx;
    }
    if (g_txn.byte_count < 0xFFFF) g_txn.byte_count++;
    g_txn.end_byte_seq = g_n.byte_seq;
    g_txn.command = g_card.cmd;
    // The sector is known once both of its bytes have arrived.
    if ((g_card.cmd == 'R' || g_card.cmd == 'W') && g_card.state >= 6 && g_card.state <= 17)
        g_txn.sector = g_card.sector;
}

// ---- starvation ring and counters ----------------------------------------------

uint32_t owner_code(uint32_t dev) {
    return dev == kDevCard ? PSX_SIO_OWNER_CARD : dev == kDevPad ? PSX_SIO_OWNER_PAD : PSX_SIO_OWNER_NONE;
}

// The access countdown: only a restored snapshot arms it.
void run_countdown() {
    // Steps once per register access and once per catch-up call, not per cycle. On reaching 0 it
    // raises the ACK level and the interrupt together.
    if (g_port.countdown_pending) {
        if (--g_port.countdown <= 0) {
            g_port.countdown_pending = 0;
            g_port.countdown = 0;
            g_port.stat |= kTxReady | kTxDone | kAckLevel | kIrqReq;
            g_port.ack_hold = 2;
            psx_irq_raise(PSX_IRQ_SIO0, 0);
        }
    }
}

void count_access() {
    // True on accesses 1024, 2048 and so on.
    if ((++g_n.accesses & 1023u) == 0) psx_debug_pump();
    run_countdown();
}

// ---- pad protocol ----------------------------------------------------------------

inline void answer(uint8_t rx, bool ack) {
    // Only raises the ACK level. Without an ACK nothing is cleared here; psx_sio_exchange_byte has
    // dropped the old level beforehand.
    g_port.rx = rx;
    g_port.stat |= kExchangeBits;
    if (ack) g_port.stat |= kAckLevel;
}

// The low digit counts the halfwords after the 0x5A byte: 0x41 gives 2 + 2 = 4 reply bytes, 0x73
// and 0xF3 give 2 + 6 = 8.
uint8_t pad_id(const PadPort &p) { return p.config ? 0xF3 : p.analog ? 0x73 : 0x41; }

void pad_set_reply(const uint8_t *bytes, uint8_t len) {
    // len must not exceed the eight bytes of the reply buffer.
    memcpy(g_pp.reply, bytes, len);
    g_pp.len = len;
}

void pad_poll_reply(const PadPort &p, uint8_t id) {
    // Buttons go out low byte first, then the right stick before the left, hence the axes order 2,
    // 3, 0, 1.
    const uint8_t r[8] = {id, 0x5A, (uint8_t)p.buttons, (uint8_t)(p.buttons >> 8), p.axes[2], p.axes[3], p.axes[0],
                          p.axes[1]};
    pad_set_reply(r, (id == 0x73 || id == 0xF3) ? 8 : 4);
}

// Replies of the configuration commands as the legacy switch keeps them;
// false for a command without one.
bool pad_legacy_reply(uint8_t cmd, const PadPort &p) {
    static const uint8_t zeros[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    static const uint8_t r46[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
    static const uint8_t r47[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    static const uint8_t r4c[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    switch (cmd) {
    case 0x45: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x03, (uint8_t)(p.analog ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
        pad_set_reply(r, 8);
        return true;
    }
    case 0x46: pad_set_reply(r46, 8); return true;
    case 0x47: pad_set_reply(r47, 8); return true;
    case 0x4C: pad_set_reply(r4c, 8); return true;
    case 0x4D: pad_set_reply(zeros, 8); return true;
    default: return false;
    }
}

// Replies of the configuration commands in config mode, as the analog pad
// gives them; 0x46 and 0x4C finish theirs once their parameter (the byte at
// reply position 2) has arrived. False for a command without one.
bool pad_config_reply(uint8_t cmd, const PadPort &p) {
    uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    switch (cmd) {
    case 0x45:  // type 01 (analog pad), the LED at byte 4
        r[2] = 0x01;
        r[3] = 0x02;
        r[4] = p.analog ? 1 : 0;
        r[5] = 0x02;
        r[6] = 0x01;
        break;
    case 0x47:
        r[4] = 0x02;
        r[6] = 0x01;
        break;
    case 0x4D:  // the mapping before this command
        // The old mapping must be copied now, because pad_reply_byte overwrites it while this same
        // reply is being sent.
        memcpy(r + 2, p.map, sizeof p.map);
        break;
    case 0x48: r[6] = 0x01; break;
    case 0x40:
    case 0x41:
    case 0x44:
    case 0x46:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4E:
    // These commands are accepted and answered with zeros after the two header bytes.
    case 0x4F: break;
    default: return false;
    }
    pad_set_reply(r, 8);
    return true;
}

// The part of a 0x46 or 0x4C reply its parameter selects (bytes 4-7).
void pad_parameter_reply(uint8_t cmd, uint8_t param) {
    static const uint8_t r46[2][4] = {{0x01, 0x02, 0x00, 0x0A}, {0x01, 0x01, 0x01, 0x14}};
    static const uint8_t r4c[2][4] = {{0x00, 0x04, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x00}};
    // Bytes 4 to 7 are still unsent when the parameter arrives at position 2, so they can be
    // replaced in the middle of the reply.
    uint8_t *tail = g_pp.reply + 4;
    if (param > 1) memset(tail, 0, 4);
    else memcpy(tail, cmd == 0x46 ? r46[param] : r4c[param], 4);
}

void pad_refuse() {
    // Ends the sequence: with no ACK and state 0, the next byte must be a new select.
    g_pp.state = 0;
    answer(0xFF, false);
}

void pad_command(uint8_t b, PadPort &p) {
    // Taken before the command acts: a 0x43 that enters config mode is still answered with the old
    // id, because the mode changes only when its parameter arrives.
    const uint8_t id = pad_id(p);
    // Reply byte 0 goes out with the command byte itself, so the following byte fetches byte 1.
    g_pp.pos = 1;
    g_pp.cmd = b;
    if (b == 0x42) {
        // Polling is the one command a pad without dualshock support answers; the branches below
        // need that support.
        pad_poll_reply(p, id);
    } else if (!p.dualshock) {
        pad_refuse();
        return;
    } else if (b == 0x43) {
        if (g_legacy) {
            static const uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
            pad_set_reply(r, 8);
        } else if (p.config) {
            const uint8_t r[8] = {id, 0x5A, 0, 0, 0, 0, 0, 0};
            pad_set_reply(r, 8);
        } else {
            pad_poll_reply(p, id);
        }
    } else if (g_legacy ? pad_legacy_reply(b, p) : (p.config && pad_config_reply(b, p))) {
        // answered below with the reply's first byte
    } else {
        pad_refuse();
        return;
    }
    g_pp.state = 2;
    answer(g_pp.reply[0], true);
}

void pad_reply_byte(uint8_t b, PadPort &p) {
    if (!g_legacy) {
        // Position 2 is the fourth byte of the sequence. In 01 43 00 01 the select is answered by
        // FF, 43 fetches byte 0, 00 byte 1, and the last 01 arrives at position 2 and enters
        // config mode.
        if (g_pp.cmd == 0x43 && g_pp.pos == 2) p.config = (b == 0x01);
        // LED values above 01 leave the mode as it is.
        if (g_pp.cmd == 0x44 && g_pp.pos == 2 && b <= 0x01) {
            // A mode set by the guest replaces one the host still had waiting.
            p.analog = b;
            p.pending = -1;
        }
        // Key 03 locks the mode, 00-02 unlock it; higher keys count modulo 4.
        if (g_pp.cmd == 0x44 && g_pp.pos == 3) p.lock = (b & 3u) == 3u;
        // Must run before the reply byte is fetched below, while the tail it writes is still to
        // come.
        if ((g_pp.cmd == 0x46 || g_pp.cmd == 0x4C) && g_pp.pos == 2) pad_parameter_reply(g_pp.cmd, b);
        if (g_pp.cmd == 0x4D && g_pp.pos >= 2 && g_pp.pos < 8) p.map[g_pp.pos - 2] = b;
    }
    if (g_pp.pos < g_pp.len && g_pp.pos < sizeof g_pp.reply) {
        const uint8_t rx = g_pp.reply[g_pp.pos++];
        // The final byte goes out without an ACK, which tells the guest that the reply is
        // complete.
        const bool last = g_pp.pos >= g_pp.len;
        if (last) g_pp.state = 0;
        answer(rx, !last);
    } else {
        pad_refuse();
    }
}

// ---- byte routing ------------------------------------------------------------------

void card_start(uint8_t b) {
    const uint32_t port = selected_port();
    // Loads the port's parked record first, so a transaction left unfinished there shows up as in
    // progress and is counted as aborted before the new one starts.
    psx_sio_select_card_port(port);
    // Selecting copies only the base part, so the port has to be set here; the presence check for
    // 0x81 reads it.
    g_card.port = port;
    if (card_in_progress(g_card)) {
        count_abort();
        txn_close(2);
        clear_card();
    }
    g_n.mc_probes++;
    g_port.device = kDevCard;
    psx_card_exchange_byte(b);
}

// A byte with no device addressed.
void route_none(uint8_t b) {
    const uint32_t port = selected_port();
    g_port.port = port;
    if (b == 0x01) {
        // A pad select may fall inside a card transaction. Parking keeps the card's place, and a
        // later byte on that port picks it up again.
        if (card_in_progress(g_card)) park_card(g_card.port);
        g_port.device = kDevPad;
        psx_pad_exchange_byte(b);
    } else if (b == 0x81) {
        card_start(b);
    } else {
        // Compared with the port of the last card select. If it matches and the record loaded
        // below holds a transaction, this byte continues it; otherwise the transaction is aborted
        // and the line answers 0xFF.
        const bool belongs = g_card.port == port;
        psx_sio_select_card_port(port);
        if (card_in_progress(g_card) && belongs) {
            g_port.device = kDevCard;
            psx_card_exchange_byte(b);
        } else {
            if (card_in_progress(g_card)) {
                count_abort();
                txn_close(4);
            }
            clear_card();
            g_port.rx = 0xFF;
            g_port.stat |= kTxReady | kTxDone;
        }
    }
}

// The device addressed before is let go without a deselect: a card
// transaction in progress is parked in its port.
void release_device() {
    if (g_port.device == kDevCard && card_in_progress(g_card)) park_card(g_card.port);
    // The pad has nothing to resume; its next sequence starts with a select.
    if (g_port.device == kDevPad) g_pp.state = 0;
    g_port.device = kDevNone;
    g_port.kind = kKindNone;
}

void trace_byte(uint8_t tx, uint32_t mc_pre, uint32_t dev_pre) {
    SioByteTraceEntry *r = ring(g_trace_ring, PSX_SIO_TRACE_RING, "the serial-port byte trace");
    if (r) {
        SioByteTraceEntry &e = r[g_n.trace_total & (PSX_SIO_TRACE_RING - 1)];
        e.seq = g_n.trace_total;  // slot = seq & (ring size - 1)
        // tx and the two pre values come from before the exchange; everything read from g_port and
        // g_card here is the result after it.
        e.tx = tx;
        e.rx = g_port.rx;
        e.mc_pre = (uint8_t)mc_pre;
        e.mc_post = (uint8_t)g_card.state;
        e.dev_pre = (uint8_t)dev_pre;
        e.dev_post = (uint8_t)g_port.device;
        e.ctrl = g_port.ctrl;
        e.func = g_psx_last_func_addr;
        e.abort = (uint8_t)g_abort_this_byte;
        // Clipped to 255 to fit its byte; 0 when no countdown is running.
        e.irq_cd = (uint8_t)(g_port.countdown_pending ? (g_port.countdown > 255 ? 255 : g_port.countdown) : 0);
        e.in_exc = (uint8_t)psx_irq_in_handler();
        e.ctr = guest_counter();
        e.sr = g_psx_cpu_ctx ? g_psx_cpu_ctx->cop0[PSX_COP0_SR] : 0;
        e.slot0 = (uint8_t)g_parked[0].state;
        e.slot1 = (uint8_t)g_parked[1].state;
    }
    g_n.trace_total++;
}

void set_max_state() {
    if ((int32_t)g_card.state > g_n.mc_max_state) g_n.mc_max_state = (int32_t)g_card.state;
}

// The state of the port's ACK, for the interrupt log.
void note_ack_source() {
    // Recorded when the ACK is armed, because the device and card state may have moved on by the
    // time it fires and is logged.
    g_port.log_src = g_port.device == kDevCard ? 1 : 2;
    g_port.log_port = (uint8_t)g_port.port;
    g_port.log_marker = 0xAA;
    g_port.log_mc = (uint8_t)g_card.state;
    g_port.log_byte_seq = g_n.byte_seq;
}

void arm_ack(int32_t cycles, int32_t irq) {
    g_port.ack_pending = 1;
    g_port.ack_left = cycles;
    g_port.ack_irq = irq;
    set_timing_active(1);
    note_ack_source();
}

void update_timing_active() {
    // Recomputed from the three parts, since one may end while another runs, such as a finished
    // shift with its ACK still outstanding.
    set_timing_active((g_port.shift_active || g_port.buffered || g_port.ack_pending) ? 1 : 0);
}

void cancel_transfer() {
    // Drops the running byte, the waiting one and the ACK without exchanging or raising anything.
    // STAT is not touched, so callers set the ready bits where they are needed.
    g_port.shift_active = 0;
    g_port.shift_left = 0;
    g_port.buffered = 0;
    g_port.ack_pending = 0;
    g_port.ack_left = 0;
    set_timing_active(0);
}

SioArmAuditEntry &audit_for(uint32_t dev) {
    return dev == kDevCard ? g_audit.card : dev == kDevPad ? g_audit.pad : g_audit.none;
}

void start_shift(uint8_t b, int32_t irq) {
    g_port.shift_active = 1;
    g_port.shift_byte = b;
    g_port.shift_left = kShiftCycles;
    g_port.shift_irq = irq;
    set_timing_active(1);
}

void tx_write(uint8_t b) {
    g_n.tx_writes++;
    g_n.last_ctrl_on_tx = g_port.ctrl;
    g_port.tx = b;
    psx_sio_trace_event(kEvTx, b, g_port.rx);
    // With the transmitter disabled the byte stays in the TX latch and is counted, but no device
    // sees it.
    if (!(g_port.ctrl & kTxEnable)) {
        g_n.tx_gated++;
        return;
    }
    // A new selection, or a pad whose sequence has ended receiving anything
    // but a select, lets the device go: the byte routes as on a fresh select
    // (which is how a parked card transaction resumes).
    const bool pad_done = g_port.device == kDevPad && g_pp.state == 0;
    if ((g_port.sel_bytes == 0 && (g_port.device == kDevCard || pad_done)) || (pad_done && b != 0x01))
        release_device();
    g_port.sel_bytes++;
    const bool none = g_port.device == kDevNone;
    // The choice between immediate and paced transfer: a pad already addressed, a selection
    // already known as a pad's, or a first byte of 01 is exchanged inside this call.
    const bool immediate =
        g_port.device == kDevPad || (none && (g_port.kind == kKindPadImmediate || b == 0x01));
    if (immediate) {
        // A transfer still running must not finish later and exchange its byte after this one.
        cancel_transfer();
        g_port.kind = kKindPadImmediate;
        const uint16_t pre = g_port.stat;
        psx_sio_exchange_byte(b);
        SioArmAuditEntry &a = audit_for(g_port.device);
        a.tx_total++;
        a.ctrl_last = g_port.ctrl;
        a.stat_pre_last = pre;
        if ((g_port.stat & kAckLevel) && (g_port.ctrl & kAckIrqEnable)) {
            // The device has answered, but the guest may not see the ACK yet: the level is taken
            // back and psx_sio_ack raises it again after 1258 cycles.
            g_port.stat &= (uint16_t)~(kTxReady | kTxDone | kAckLevel);
            arm_ack(kPadAckCycles, 1);
            a.armed++;
        } else {
            // No timer is armed in this case. An ACK given while its interrupt is disabled stays
            // visible in STAT straight away.
            g_port.stat |= kTxReady | kTxDone;
            if (!(g_port.stat & kAckLevel)) a.no_ack++;
            else a.no_ackirqen++;
        }
        a.stat_post_last = g_port.stat;
        return;
    }
    // The first byte fixes the kind, which then holds until a deselect and new selection, a
    // release or a transmitter stop resets it.
    if (none && g_port.kind != kKindCardPaced && g_port.kind != kKindOtherPaced)
        g_port.kind = b == 0x81 ? kKindCardPaced : kKindOtherPaced;
    const int32_t irq = (g_port.ctrl & kAckIrqEnable) ? 1 : 0;
    if (!g_port.shift_active) {
        g_port.stat &= (uint16_t)~(kTxReady | kTxDone);
        start_shift(b, irq);
        psx_sio_trace_event(kEvShift, b, g_port.rx);
    } else if (!g_port.buffered) {
        // One byte may wait behind the one being shifted. It carries its own interrupt setting,
        // and psx_sio_shift_done starts it.
        g_port.stat &= (uint16_t)~kTxDone;
        g_port.buffered = 1;
        g_port.buffered_byte = b;
        g_port.buffered_irq = irq;
        g_n.buffered++;
        psx_sio_trace_event(kEvBuffered, b, g_port.rx);
    } else {
        // One byte is shifting and one waiting, so a third is lost and shows only in the counter
        // and the event.
        g_n.dropped++;
        psx_sio_trace_event(kEvDropped, b, g_port.rx);
    }
}

void port_reset_state() {
    // 5 is transmitter ready and transmission done (1 + 4), with no receive, ACK or interrupt bit.
    g_port.stat = 5;
    g_port.mode = 0;
    g_port.ctrl = 0;
    g_port.baud = 0;
    g_pp.state = 0;
    // The clears keep the flag bytes, so a reset through CTRL does not turn a written card back
    // into a new one. The transaction log is not closed here; callers do that first.
    clear_card();
    clear_parked(g_parked[0]);
    clear_parked(g_parked[1]);
    g_port.device = kDevNone;
    g_port.countdown_pending = 0;
    g_port.countdown = 0;
    cancel_transfer();
    g_port.ack_hold = 0;
}

void ctrl_write(uint16_t v) {
    const uint16_t old = g_port.ctrl;
    g_port.ctrl = v;
    psx_sio_trace_event(kEvCtrl, g_port.tx, g_port.rx);
    // Handled before the reset and the edges, so one write can acknowledge an interrupt and also
    // change the selection.
    if (v & kAckWrite) {
        g_port.stat &= (uint16_t)~(kAckLevel | kIrqReq);
        g_port.ack_hold = 0;
    }
    if (v & kReset) {
        if (card_in_progress(g_card) || card_in_progress(g_parked[0]) || card_in_progress(g_parked[1])) {
            // count_abort records the working state. If only a parked transaction is in progress,
            // its state is lent to the working one for that record; port_reset_state clears it
            // right after.
            if (!card_in_progress(g_card)) g_card.state = g_parked[0].state ? g_parked[0].state : g_parked[1].state;
            count_abort();
        }
        txn_close(3);
        port_reset_state();
        psx_sio_trace_event(kEvReset, g_port.tx, g_port.rx);
        return;
    }
    // Switching the transmitter off during a transfer discards it, and the ready bits are set so
    // that the guest can send again.
    if ((old & kTxEnable) && !(v & kTxEnable) &&
        (g_port.shift_active || g_port.buffered || g_port.ack_pending)) {
        cancel_transfer();
        g_port.stat |= kTxReady | kTxDone;
        g_port.kind = kKindNone;
        g_port.sel_bytes = 0;
    }
    // A rising DTR begins a selection. The old device is not dropped here; the zero byte count
    // makes tx_write release it with the next byte.
    if (!(old & kDtr) && (v & kDtr)) {
        g_port.kind = kKindNone;
        g_port.sel_bytes = 0;
        psx_sio_trace_event(kEvDtrRaised, g_port.tx, g_port.rx);
    }
    // A falling DTR ends the sequences of both ports, so the parked records are cleared too and
    // nothing can resume after it.
    if ((old & kDtr) && !(v & kDtr)) {
        g_port.stat |= kTxReady | kTxDone;
        if (card_in_progress(g_card)) txn_close(6);
        clear_card();
        clear_parked(g_parked[0]);
        clear_parked(g_parked[1]);
        g_pp.state = 0;
        g_port.device = kDevNone;
        cancel_transfer();
        psx_sio_trace_event(kEvDeselect, g_port.tx, g_port.rx);
    }
}

}  // namespace

// ---- registers ----------------------------------------------------------------------

uint16_t psx_sio_read(uint32_t address) {
    // Runs first, since the access countdown may set STAT bits that this very read must return.
    count_access();
    psx_event_ring_record_aux(kEventKind, 2, address);
    // The low five address bits select the register; an offset without a case reads as 0.
    switch (address & 0x1Fu) {
    case 0x00: {
        const uint8_t rx = g_port.rx;
        // Reading drops the waiting flag only. The byte stays, so a second read returns it again.
        g_port.stat &= (uint16_t)~kRxWaiting;
        if (g_port.device == kDevCard && g_card.cmd == 'R' && g_card.state >= kCardReadData &&
            g_card.state <= kCardReadEnd)
            psx_trace_card_write_arm(rx, g_card.state, g_card.index, g_card.port);
        psx_sio_trace_event(kEvData, g_port.tx, rx);
        return rx;
    }
    case 0x04: {
        const uint16_t v = g_port.stat;
        // v was taken before the level drops. With a hold of 2, the first and second reads show
        // the ACK and the third does not.
        if (g_port.ack_hold > 0 && --g_port.ack_hold == 0) g_port.stat &= (uint16_t)~kAckLevel;
        // Only a changed value is recorded, so a polling loop does not fill the event ring with
        // equal reads.
        if (v != g_n.last_stat_read) {
            g_n.last_stat_read = v;
            psx_sio_trace_event(kEvStat, g_port.tx, g_port.rx);
        }
        return v;
    }
    case 0x08: return g_port.mode;
    case 0x0A: return g_port.ctrl;
    case 0x0E: return g_port.baud;
    default: return 0;
    }
}

void psx_sio_write(uint32_t address, uint32_t value) {
    count_access();
    psx_event_ring_record_aux(kEventKind, 3, value);
    psx_trace_sio_reg_hook(address, value, 4);
    switch (address & 0x1Fu) {
    case 0x00: tx_write((uint8_t)value); break;
    case 0x08:
        g_port.mode = (uint16_t)value;
        psx_sio_trace_event(kEvMode, g_port.tx, g_port.rx);
        break;
    case 0x0A: ctrl_write((uint16_t)value); break;
    case 0x0E:
        g_port.baud = (uint16_t)value;
        psx_sio_trace_event(kEvBaud, g_port.tx, g_port.rx);
        break;
    default: break;
    }
}

void psx_sio_catch_up(uint32_t cycles) {
    psx_event_ring_record_aux(kEventKind, 4, cycles);
    psx_sio_tick(cycles);
    // A catch-up counts as one step of the access countdown, however many cycles it brings.
    run_countdown();
}

// ---- timers ----------------------------------------------------------------------------

uint32_t psx_sio_cycles_to_next_event(uint32_t mask) {
    // With the serial interrupt missing from the mask no event is offered, and all ones stands for
    // none.
    if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
    uint32_t e = 0xFFFFFFFFu;
    if (g_port.countdown_pending && g_port.countdown > 0) e = (uint32_t)g_port.countdown;
    if (g_psx_sio_timing_active) {
        // An overdue timer fires at the next cycle.
        if (g_port.ack_pending) {
            const uint32_t a = g_port.ack_left > 0 ? (uint32_t)g_port.ack_left : 1u;
            if (a < e) e = a;
        }
        if (g_port.shift_active) {
            const uint32_t s = g_port.shift_left > 0 ? (uint32_t)g_port.shift_left : 1u;
            if (s < e) e = s;
        }
    }
    return e;
}

void psx_sio_tick(uint32_t cycles) {
    if (cycles == 0 || !g_psx_sio_timing_active) return;
    int64_t c = cycles;
    // Each round runs to the nearer timer and spends its cycles. With 100 left to shift and 300
    // given, the shift ends after 100, its ACK is armed for 170 and fires within the same call,
    // and 30 cycles remain unused.
    for (int round = 0; round < 8 && c > 0; round++) {
        // A timer at or below 0 was overrun in an earlier call. It fires without using cycles but
        // still takes up a round.
        if (g_port.shift_active && g_port.shift_left <= 0) {
            psx_sio_shift_done();
            continue;
        }
        if (g_port.ack_pending && g_port.ack_left <= 0) {
            psx_sio_ack();
            continue;
        }
        // An idle timer counts as infinitely far away, so it cannot win either comparison.
        const int64_t s = g_port.shift_active ? g_port.shift_left : INT64_MAX;
        const int64_t a = g_port.ack_pending ? g_port.ack_left : INT64_MAX;
        if (s <= a && s <= c) {
            c -= s;
            // Time that passes for one timer passes for the other as well, and this has to happen
            // before the handler may arm it anew.
            if (g_port.ack_pending) g_port.ack_left -= (int32_t)s;
            g_port.shift_left = 0;
            psx_sio_shift_done();
        } else if (a <= c) {
            c -= a;
            if (g_port.shift_active) g_port.shift_left -= (int32_t)a;
            g_port.ack_left = 0;
            psx_sio_ack();
        } else {
            if (g_port.shift_active) g_port.shift_left -= (int32_t)c;
            if (g_port.ack_pending) g_port.ack_left -= (int32_t)c;
            return;
        }
    }
    // Events left over after eight in one call are owed the rest of the time
    // and fire first at the next call.
    if (c > 0) {
        // The cap keeps the debt within the signed 32-bit timers. A timer driven below 0 this way
        // is the overdue case tested at the top of the loop.
        const int32_t owed = c > 0x40000000 ? 0x40000000 : (int32_t)c;
        if (g_port.shift_active) g_port.shift_left -= owed;
        if (g_port.ack_pending) g_port.ack_left -= owed;
    }
}

void psx_sio_shift_done(void) {
    const uint8_t b = g_port.shift_byte;
    g_port.shift_active = 0;
    const uint16_t pre = g_port.stat;
    psx_sio_exchange_byte(b);
    // The answer raised the level for a moment. It is noted here, removed below, and returned by
    // psx_sio_ack after 170 cycles.
    const bool acked = (g_port.stat & kAckLevel) != 0;
    SioArmAuditEntry &a = audit_for(g_port.device);
    a.tx_total++;
    a.ctrl_last = g_port.ctrl;
    a.stat_pre_last = pre;
    if (acked) {
        // Must come before start_shift, which overwrites shift_irq with the setting of the waiting
        // byte.
        arm_ack(kCardAckCycles, g_port.shift_irq);
        a.armed++;
    } else {
        a.no_ack++;
    }
    if (g_port.device == kDevCard) g_n.countdown_after_card = g_port.countdown_pending ? g_port.countdown : 0;
    g_port.stat &= (uint16_t)~kAckLevel;
    if (g_port.buffered) {
        g_port.buffered = 0;
        g_n.promoted++;
        if (g_port.device == kDevCard) g_n.promoted_in_card++;
        // The next byte starts at once, so its 1088 cycles run alongside the 170 of the ACK just
        // armed.
        start_shift(g_port.buffered_byte, g_port.buffered_irq);
        g_port.stat |= kRxWaiting | kTxDone;
    } else {
        g_port.stat |= kExchangeBits;
        // Without a next byte the timers stay active only if an ACK was armed above.
        update_timing_active();
    }
    a.stat_post_last = g_port.stat;
    psx_sio_trace_event(kEvShiftDone, b, g_port.rx);
}

void psx_sio_ack(void) {
    g_port.ack_pending = 0;
    g_port.ack_left = 0;
    g_port.stat |= kAckLevel;
    // The level stays up until two STAT reads have seen it, the guest acknowledges through CTRL,
    // or the next exchange clears it.
    g_port.ack_hold = 2;
    psx_event_ring_record_aux(kEventKind, 1, g_n.byte_seq);
    // Either setting is enough: interrupts enabled when the byte was written, or enabled now.
    if (g_port.ack_irq || (g_port.ctrl & kAckIrqEnable)) {
        // Read before the raise, so the log shows the interrupt status on both sides of it.
        const uint32_t before = g_psx_i_stat;
        g_port.stat |= kIrqReq;
        psx_irq_raise(PSX_IRQ_SIO0, 0);
        if (SioIrqLogEntry *r = ring(g_irq_ring, PSX_SIO_IRQ_LOG_RING, "the serial-port interrupt log")) {
            SioIrqLogEntry &e = r[g_n.irq_total & (PSX_SIO_IRQ_LOG_RING - 1)];
            e.seq = g_n.irq_total;
            e.src = g_port.log_src;
            e.slot = g_port.log_port;
            e.delay = g_port.log_marker;
            e.mc_state = g_port.log_mc;
            e.byte_seq = g_port.log_byte_seq;
            e.active_device = g_port.device;
            e.ctrl = g_port.ctrl;
            e.func = g_psx_last_func_addr;
            e.counter_7514 = guest_counter();
            e.i_stat_before = before;
            e.i_stat_after = g_psx_i_stat;
        }
        g_n.irq_total++;
    }
    update_timing_active();
    psx_sio_trace_event(kEvAck, g_port.tx, g_port.rx);
}

// ---- byte exchange -------------------------------------------------------------------------

void psx_sio_exchange_byte(uint8_t b) {
    // Taken before routing, which may change both, so that the trace can show the transition.
    const uint32_t mc_pre = g_card.state, dev_pre = g_port.device;
    g_abort_this_byte = 0;
    // /ACK is the addressed device's answer to this byte alone.
    g_port.stat &= (uint16_t)~kAckLevel;
    switch (g_port.device) {
    case kDevPad: psx_pad_exchange_byte(b); break;
    case kDevCard:
        if (card_in_progress(g_card)) {
            psx_card_exchange_byte(b);
        } else if (b == 0x81) {
            card_start(b);
        } else {
            // The card's sequence has ended while it was still addressed. A byte other than 0x81
            // lets it go: 01 then addresses a pad, anything else reads 0xFF with no ACK.
            g_port.device = kDevNone;
            g_port.port = selected_port();
            if (b == 0x01) {
                g_port.device = kDevPad;
                psx_pad_exchange_byte(b);
            } else {
                g_port.rx = 0xFF;
                g_port.stat |= kTxReady | kTxDone;
            }
        }
        break;
    default: route_none(b); break;
    }
    // Counted after the exchange, so a transaction opened by this byte records the count before it
    // as its start.
    count_byte();
    trace_byte(b, mc_pre, dev_pre);
}

void psx_pad_exchange_byte(uint8_t b) {
    PadPort &p = g_pad[g_port.port & 1];
    switch (g_pp.state) {
    case 0:
        // A mode change waiting on either port is applied only between sequences, so an id and its
        // reply length cannot disagree halfway through.
        for (PadPort &q : g_pad) {
            if (!q.config && !q.lock && q.pending >= 0) {
                q.analog = (uint8_t)q.pending;
                q.pending = -1;
            }
        }
        // The shift binds tighter than the mask, so this tests the port's own bit. An unplugged
        // pad answers 0xFF without an ACK, which the guest takes for an empty port.
        if (b == 0x01 && (g_connected >> (g_port.port & 1) & 1)) {
            g_pp.state = 1;
            answer(0xFF, true);
        } else {
            answer(0xFF, false);
        }
        break;
    case 1: pad_command(b, p); break;
    case 2: pad_reply_byte(b, p); break;
    default: pad_refuse(); break;
    }
}

void psx_sio_select_card_port(uint32_t port) {
    // The flag byte belongs to its port and is kept in the port's record
    // whenever it changes, so nothing goes back here. The parked state moves
    // into the working state: the record is idle while the working state
    // carries the transaction.
    CardPortState &p = g_parked[port & 1];
    // Replaces the whole working base, so a transaction still in it must have been parked or
    // finished before.
    static_cast<CardPortState &>(g_card) = p;
    p.state = 0;
}

void psx_card_exchange_byte(uint8_t b) {
    CardState &c = g_card;
    const uint8_t flag = c.flag;
    // Kept because a finished and a broken-off sequence both end in state 0; the state before this
    // byte tells them apart for the log.
    const uint32_t before = c.state;
    uint8_t rx = 0xFF;
    bool ack = true;
    switch (c.state) {
    case 0:
        ack = false;
        if (b == 0x81) {
            g_n.mc_last_caller = g_psx_last_func_addr;
            // An empty slot gives no ACK and leaves the state at 0, so no transaction begins.
            if (psx_card_present((int)c.port)) {
                g_n.mc_acks++;
                txn_open();
                if (g_txn_open && g_txn.acks < 0xFF) g_txn.acks++;
                c.state = 1;
                ack = true;
            }
        }
        break;
    case 1:
        g_n.mc_cmds++;
        if (b == 'R') g_n.mc_reads++;
        if (b == 'R' || b == 'W' || b == 'S') {
            // The answer to the command byte is the flag, by which the guest can tell a newly
            // inserted card.
            rx = flag;
            c.cmd = b;
            c.state = 2;
        } else {
            ack = false;
            c.state = 0;
            // Logged and closed here with reason 5; the common end of the function would close it
            // with 6.
            txn_byte(b, rx);
            txn_close(5);
            answer(rx, ack);
            return;
        }
        break;
    case 2: rx = 0x5A; c.state = 3; break;
    // Identify leaves the common path here and goes through 22 and 23 to 18; read and write go on
    // to the sector address.
    case 3: rx = 0x5D; c.state = c.cmd == 'S' ? kCardIdent5C : 4; break;
    case kCardIdent5C: rx = 0x5C; c.state = kCardIdent5D; break;
    case kCardIdent5D: rx = 0x5D; c.state = 18; break;
    case 4: rx = 0x00; c.msb = b; c.state = 5; break;
    case 5: {
        rx = 0x00;
        c.lsb = b;
        // High byte first: 0x01 then 0x02 gives sector 258.
        c.sector = (uint16_t)(c.msb << 8 | c.lsb);
        c.index = 0;
        if (c.cmd == 'R') {
            // A bad sector or a failed read does not stop the protocol: the guest gets 128 bytes
            // of 0xFF and the end byte decides. Their XOR is 0, so the checksum is then just the
            // two address bytes.
            if (c.sector >= PSX_CARD_FRAMES || psx_card_read_frame((int)c.port, c.sector, c.buf) != 0)
                memset(c.buf, 0xFF, sizeof c.buf);
            uint8_t x = (uint8_t)(c.msb ^ c.lsb);
            for (uint8_t v : c.buf) x ^= v;
            c.chk = x;
            c.state = 6;
        } else {
            c.state = 13;
        }
        break;
    }
    case 6: rx = 0x5C; c.state = 7; break;
    case 7: rx = 0x5D; c.state = 8; break;
    // The sector address is echoed before the data, so the guest can check which frame it is about
    // to receive.
    case 8: rx = c.msb; c.state = 9; break;
    case 9: rx = c.lsb; c.index = 0; c.state = 10; break;
    case 10:
        // The index cannot leave the buffer in normal running; the limit holds for any other value
        // as well.
        rx = c.buf[c.index < 128 ? c.index : 127];
        if (++c.index >= 128) c.state = 11;
        break;
    case 11: rx = c.chk; c.state = 12; break;
    case 12:
        // 0x47 confirms a good read. For a sector of 1024 or more the end byte is 0xFF, though the
        // data phase ran in full.
        rx = c.sector < PSX_CARD_FRAMES ? 0x47 : 0xFF;
        ack = false;
        g_n.mc_read_done++;
        psx_trace_card_read(c.port, c.cmd, c.sector, c.chk, c.index, c.buf);
        c.state = 0;
        break;
    case 13:
        rx = 0x00;
        c.buf[c.index < 128 ? c.index : 127] = b;
        if (++c.index >= 128) c.state = 14;
        break;
    case 14: {
        rx = 0x00;
        // Same sum as for a read: both address bytes and all 128 data bytes, compared with the
        // checksum byte just received.
        uint8_t x = (uint8_t)(c.msb ^ c.lsb);
        for (uint8_t v : c.buf) x ^= v;
        const bool valid = c.sector < PSX_CARD_FRAMES;
        if (x == b && valid) {
            // Write-through: the file is written before the end byte goes out;
            // a failed file write keeps the frame dirty and is retried later.
            psx_card_write_frame((int)c.port, c.sector, c.buf);
            psx_card_flush((int)c.port);
            c.chk = 0x47;
            // An accepted write ends the new-card state of this port's card.
            c.flag &= (uint8_t)~kFlagNewCard;
            // The port's record must be updated as well, or the next card select would copy the
            // old flag back and show a new card again.
            g_parked[c.port & 1].flag = c.flag;
        } else {
            // 0x4E reports a wrong checksum for a valid sector; an invalid sector gives 0xFF
            // whether or not the checksum matches.
            c.chk = (x != b && valid) ? 0x4E : 0xFF;
        }
        c.state = 15;
        break;
    }
    case 15: rx = 0x5C; c.state = 16; break;
    case 16: rx = 0x5D; c.state = 17; break;
    case 17:
        // chk no longer holds a checksum at this point but the result chosen in state 14.
        rx = c.chk;
        ack = false;
        c.state = 0;
        break;
    case 18: rx = 0x04; c.state = 19; break;
    case 19: rx = 0x00; c.state = 20; break;
    case 20: rx = 0x00; c.state = 21; break;
    // An identify run takes 10 bytes in all, passing states 0 to 3, 22, 23 and 18 to 21.
    case 21: rx = 0x80; ack = false; c.state = 0; break;
    default:
        ack = false;
        c.state = 0;
        break;
    }
    set_max_state();
    answer(rx, ack);
    txn_byte(b, rx);
    // The states named here are the last of the read, write and identify sequences; leaving from
    // one of them means the transaction ran to its end.
    if (c.state == 0 && g_txn_open)
        txn_close(before == kCardReadEnd || before == kCardWriteEnd || before == kCardIdentEnd ? 1 : 6);
}

// ---- reset and state ------------------------------------------------------------------------

void psx_sio_reset(void) {
    if (card_in_progress(g_card)) txn_close(3);
    g_txn_open = 0;
    port_reset_state();
    g_port.tx = 0;
    g_port.rx = 0xFF;
    g_port.kind = kKindNone;
    g_port.sel_bytes = 0;
    g_port.port = 0;
    // The analog mode, the stick positions and the dualshock setting are left as they were; only
    // protocol state and buttons return to rest.
    for (PadPort &p : g_pad) {
        p.config = 0;
        p.lock = 0;
        p.pending = -1;
        p.buttons = 0xFFFF;
        memset(p.map, 0xFF, sizeof p.map);
    }
    // Both pads count as unplugged after a reset until the host connects them again.
    g_connected = 0;
    memset(&g_pp, 0, sizeof g_pp);
    memset(&g_card, 0, sizeof g_card);
    // A full reset marks the card as new again, unlike the reset through CTRL, which keeps the
    // flag.
    g_card.flag = 0x08;
    for (CardPortState &c : g_parked) {
        memset(&c, 0, sizeof c);
        c.flag = 0x08;
    }
    // Starting from the fresh value keeps the first STAT read after a reset from being recorded as
    // a change.
    g_n.last_stat_read = g_port.stat;
    psx_sio_trace_event(kEvReset, 0, g_port.rx);
}

uint32_t psx_sio_byte_seq(void) { return __atomic_load_n(&g_n.byte_seq, __ATOMIC_RELAXED); }
int psx_sio_card_busy(void) {
    // A transaction parked during a pad poll still counts as busy.
    return card_in_progress(g_card) || card_in_progress(g_parked[0]) || card_in_progress(g_parked[1]);
}
uint16_t psx_sio_stat(void) { return g_port.stat; }
uint16_t psx_sio_ctrl(void) { return g_port.ctrl; }
uint8_t psx_sio_rx(void) { return g_port.rx; }

void psx_sio_get_irq_state(int32_t *countdown_pending, int32_t *countdown, uint16_t *stat, uint16_t *ctrl,
                           int32_t *card_active) {
    if (countdown_pending) *countdown_pending = g_port.countdown_pending;
    if (countdown) *countdown = g_port.countdown;
    if (stat) *stat = g_port.stat;
    if (ctrl) *ctrl = g_port.ctrl;
    if (card_active) *card_active = psx_sio_card_busy() || g_port.device == kDevCard ? 1 : 0;
}

int32_t psx_sio_tx_writes(void) { return g_n.tx_writes; }
int32_t psx_sio_tx_gated(void) { return g_n.tx_gated; }
int32_t psx_sio_last_ctrl_on_tx(void) { return g_n.last_ctrl_on_tx; }
int32_t psx_sio_mc_probes(void) { return g_n.mc_probes; }
int32_t psx_sio_mc_acks(void) { return g_n.mc_acks; }
int32_t psx_sio_mc_cmds(void) { return g_n.mc_cmds; }
int32_t psx_sio_mc_reads(void) { return g_n.mc_reads; }
int32_t psx_sio_mc_read_done(void) { return g_n.mc_read_done; }
uint32_t psx_sio_mc_last_caller(void) { return g_n.mc_last_caller; }
int32_t psx_sio_mc_aborts(void) { return g_n.mc_aborts; }
int32_t psx_sio_mc_abort_state(void) { return g_n.mc_abort_state; }
int32_t psx_sio_mc_abort_ctrl(void) { return g_n.mc_abort_ctrl; }
int32_t psx_sio_mc_max_state(void) { return g_n.mc_max_state; }
int32_t psx_sio_countdown_after_last_card(void) { return g_n.countdown_after_card; }

void psx_sio_arm_audit_get(SioArmAudit *out) {
    if (out) *out = g_audit;
}

void psx_sio_get_pace(SioPaceState *out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    out->sio_model = "cycle_paced";
    out->model_cycle_paced = 1;
    out->sio_quantum_cycles = 64;
    out->timing_active = (uint64_t)g_psx_sio_timing_active;
    out->shift_active = (uint64_t)g_port.shift_active;
    // An overdue timer holds a negative value, which would turn into a huge unsigned number; it is
    // reported as 0.
    out->shift_remaining = g_port.shift_active && g_port.shift_left > 0 ? (uint64_t)g_port.shift_left : 0;
    out->tx_buffered = (uint64_t)g_port.buffered;
    out->ack_active = (uint64_t)g_port.ack_pending;
    out->ack_remaining = g_port.ack_pending && g_port.ack_left > 0 ? (uint64_t)g_port.ack_left : 0;
    out->bus_owner = owner_code(g_port.device);
    out->bus_byte_index = g_port.sel_bytes;
    out->tx_writes_buffered = g_n.buffered;
    out->dropped_busy = g_n.dropped;
    out->promotions = g_n.promoted;
    out->promotions_in_card = g_n.promoted_in_card;
}

void psx_sio_burst_stats_get(SioBurstStats *out) {
    if (out) memset(out, 0, sizeof *out);
}

uint32_t psx_sio_trace_get(const SioByteTraceEntry **ring_out, uint32_t *pos) {
    // Null until the first byte has been traced. pos is the slot written next, which is also the
    // oldest one once the ring has wrapped.
    if (ring_out) *ring_out = g_trace_ring;
    if (pos) *pos = g_n.trace_total & (PSX_SIO_TRACE_RING - 1);
    return g_n.trace_total;
}

uint32_t psx_sio_irq_log_get(const SioIrqLogEntry **ring_out, uint32_t *pos) {
    if (ring_out) *ring_out = g_irq_ring;
    if (pos) *pos = g_n.irq_total & (PSX_SIO_IRQ_LOG_RING - 1);
    return g_n.irq_total;
}

void psx_sio_trace_event(uint32_t kind, uint8_t tx, uint8_t rx) {
    psx_watchdog_sio_record(kind, tx, rx, g_port.ctrl, g_port.stat, (uint32_t)g_port.shift_active,
                            g_port.shift_left, (uint32_t)g_port.buffered, (uint32_t)g_port.ack_pending,
                            g_port.ack_left, owner_code(g_port.device), g_port.sel_bytes, g_port.device,
                            g_card.state, g_pp.state, g_port.port, (uint32_t)g_psx_sio_timing_active);
}

uint32_t psx_card_txn_get(const CardTxn **ring_out, uint32_t *pos, int32_t *armed) {
    if (ring_out) *ring_out = g_txn_ring;
    if (pos) *pos = g_n.txn_total & (PSX_CARD_TXN_RING - 1);
    if (armed) *armed = g_txn_open;
    return g_n.txn_total;
}

// Points at the live record, whose contents change with each byte; the pointer describes a
// transaction only while one is open.
const CardTxn *psx_card_txn_current(void) { return g_txn_open ? &g_txn : nullptr; }

// ---- pad input ---------------------------------------------------------------------------------

namespace {
inline PadPort *pad_at(int port) { return (port == 0 || port == 1) ? &g_pad[port] : nullptr; }
}  // namespace

void psx_pad_set_connected(int port, int flag) {
    if (!pad_at(port)) return;
    if (flag) g_connected |= (uint8_t)(1u << port);
    else g_connected &= (uint8_t)~(1u << port);
}
void psx_pad_connect(int port) { psx_pad_set_connected(port, 1); }
void psx_pad_set_dualshock(int port, int flag) {
    if (PadPort *p = pad_at(port)) {
        p->dualshock = flag ? 1 : 0;
        // Such a pad refuses 0x43, so it could not leave config mode by itself and would go on
        // answering with id 0xF3.
        if (!flag) p->config = 0;
    }
}
void psx_pad_set_buttons(int port, uint16_t buttons) {
    if (PadPort *p = pad_at(port)) p->buttons = buttons;
}
void psx_pad_set_buttons0(uint16_t buttons) { g_pad[0].buttons = buttons; }
void psx_pad_set_analog(int port, int flag, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (PadPort *p = pad_at(port)) {
        p->analog = flag ? 1 : 0;
        // This call sets the mode at once, so an earlier deferred request is dropped.
        p->pending = -1;
        p->axes[0] = lx;
        p->axes[1] = ly;
        p->axes[2] = rx;
        p->axes[3] = ry;
    }
}
void psx_pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (PadPort *p = pad_at(port)) {
        p->axes[0] = lx;
        p->axes[1] = ly;
        p->axes[2] = rx;
        p->axes[3] = ry;
    }
}
void psx_pad_request_analog(int port, int flag) {
    if (PadPort *p = pad_at(port)) {
        const uint8_t want = flag ? 1 : 0;
        // A later request replaces an earlier one. Asking for the current mode cancels whatever
        // was waiting.
        p->pending = p->analog == want ? -1 : (int8_t)want;
    }
}
void psx_pad_set_legacy_config(int flag) {
    g_legacy = flag ? 1 : 0;
    // Leaving config mode keeps a half-finished configuration from carrying over between the two
    // reply sets.
    g_pad[0].config = 0;
    g_pad[1].config = 0;
}
uint16_t psx_pad_buttons0(void) { return g_pad[0].buttons; }
int32_t psx_pad_get_buttons(int port) { return pad_at(port) ? g_pad[port].buttons : -1; }
int psx_pad_is_connected(int port) { return pad_at(port) ? (g_connected >> port) & 1 : 0; }
int psx_pad_is_analog(int port) { return pad_at(port) ? g_pad[port].analog : 0; }
int psx_pad_legacy_config(void) { return g_legacy; }

// Power-on values of what reset keeps.
namespace {
// Its constructor runs once during static initialisation, so the pads start at rest with centred
// sticks and the cards as new even before psx_sio_reset is called.
struct PadDefaults {
    PadDefaults() {
        for (PadPort &p : g_pad) {
            p.buttons = 0xFFFF;
            memset(p.axes, 0x80, sizeof p.axes);
            p.dualshock = 1;
            p.pending = -1;
            memset(p.map, 0xFF, sizeof p.map);
        }
        g_port.stat = 5;
        g_port.rx = 0xFF;
        g_card.flag = 0x08;
        g_parked[0].flag = g_parked[1].flag = 0x08;
    }
} g_pad_defaults;
}  // namespace

// ---- snapshot section ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kParkedSize = 148;

// The top byte is widened before the shift; as a signed int, a value of 0x80 or more would run
// into the sign bit.
inline uint32_t get32(const uint8_t *p) { return (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }

// Little-endian fields of any width, and byte arrays, to and from the blob.
struct Saver {
    uint8_t *b;
    template <class T>
    void operator()(uint32_t off, T &v) const {
        // The value is widened to 32 bits and cut again, so a pending of -1 is stored as 0xFF.
        for (uint32_t k = 0; k < sizeof(T); k++) b[off + k] = (uint8_t)((uint32_t)v >> (8 * k));
    }
    template <size_t N>
    void operator()(uint32_t off, uint8_t (&a)[N]) const {
        // Chosen for byte arrays, which are copied as they are; scalars take the version above.
        memcpy(b + off, a, N);
    }
};

struct Loader {
    const uint8_t *b;
    template <class T>
    void operator()(uint32_t off, T &v) const {
        uint32_t x = 0;
        for (uint32_t k = 0; k < sizeof(T); k++) x |= (uint32_t)b[off + k] << (8 * k);
        // The narrowing restores the sign: 0xFF read into the signed pending field becomes -1
        // again. Fields may be at most four bytes wide.
        v = (T)x;
    }
    template <size_t N>
    void operator()(uint32_t off, uint8_t (&a)[N]) const {
        memcpy(a, b + off, N);
    }
};

// A parked record in its 148-byte layout (the gaps stay zero).
template <class F>
void card_record_fields(uint32_t base, CardPortState &c, const F &f) {
    // The fields leave bytes 5, 138, 139, 146 and 147 of the record unused.
    f(base + 0, c.state);
    f(base + 4, c.cmd);
    f(base + 6, c.sector);
    f(base + 8, c.msb);
    f(base + 9, c.lsb);
    f(base + 10, c.buf);
    f(base + 140, c.index);
    f(base + 144, c.chk);
    f(base + 145, c.flag);
}

// Every field of the section at its offset, for save and restore alike.
template <class F>
void snapshot_fields(const F &f) {
    // Offsets are part of the saved format and not aligned, which is why the fields are moved byte
    // by byte. Buttons, axes, dualshock, lock and mapping are not listed, so a restore leaves them
    // as they are.
    f(0, g_port.tx);
    f(1, g_port.rx);
    f(2, g_port.stat);
    f(4, g_port.mode);
    f(6, g_port.ctrl);
    f(8, g_port.baud);
    f(10, g_pad[0].analog);
    f(11, g_pad[1].analog);
    f(12, g_connected);
    f(13, g_pp.state);
    f(17, g_port.port);
    f(21, g_pp.reply);
    f(29, g_pp.len);
    f(30, g_pp.pos);
    f(31, g_pp.cmd);
    f(32, g_pad[0].config);
    f(33, g_pad[1].config);
    f(34, g_pad[0].pending);
    f(35, g_pad[1].pending);
    f(36, g_card.state);
    f(40, g_card.port);
    f(44, g_card.cmd);
    f(45, g_card.sector);
    f(47, g_card.msb);
    f(48, g_card.lsb);
    f(49, g_card.buf);
    f(177, g_card.index);
    f(181, g_card.chk);
    f(182, g_card.flag);
    // The records cover 183 to 330 and 331 to 478, so the next field follows at 479.
    card_record_fields(183, g_parked[0], f);
    card_record_fields(183 + kParkedSize, g_parked[1], f);
    f(479, g_port.device);
    f(483, g_psx_sio_timing_active);
    f(487, g_port.shift_active);
    f(491, g_port.shift_byte);
    f(492, g_port.shift_left);
    f(496, g_port.buffered);
    f(500, g_port.buffered_byte);
    f(501, g_port.shift_irq);
    f(505, g_port.buffered_irq);
    f(509, g_port.ack_pending);
    f(513, g_port.ack_left);
    f(517, g_port.ack_irq);
    f(521, g_port.kind);
    f(525, g_port.sel_bytes);
    f(529, g_port.countdown_pending);
    f(533, g_port.countdown);
    f(537, g_port.ack_hold);
    f(541, g_port.log_src);
    f(542, g_port.log_port);
    f(543, g_port.log_marker);
    f(544, g_port.log_mc);
    f(545, g_port.log_byte_seq);
}

// A card state whose byte index could not address the frame buffer.
bool card_fields_ok(uint32_t state, uint32_t index) {
    if (state > kCardMaxState || index > 128) return false;
    // Index 128 is normal once the data phase is over, for example in state 11. In states 10 and
    // 13 the next byte would be taken from or stored at that index.
    return !(index == 128 && (state == kCardReadData || state == kCardWriteData));
}

bool snapshot_ok(const uint8_t *b) {
    const uint8_t len = b[29], pos = b[30];
    // The reply buffer holds 8 bytes, and the position may equal the length once everything has
    // been sent.
    if (len > 8 || pos > len) return false;
    // These values select a pad state or index one of two ports, so larger ones are refused.
    if (get32(b + 13) > 2 || get32(b + 17) > 1 || get32(b + 40) > 1) return false;
    if (get32(b + 479) > 2 || get32(b + 521) > 3) return false;
    // Only the two port bits may be set.
    if (b[12] > 3) return false;
    if (!card_fields_ok(get32(b + 36), get32(b + 177))) return false;
    for (uint32_t k = 0; k < 2; k++) {
        const uint8_t *r = b + 183 + k * kParkedSize;
        if (!card_fields_ok(get32(r), get32(r + 140))) return false;
    }
    for (uint32_t off : {10u, 11u, 32u, 33u})
        if (b[off] > 1) return false;
    // 0xFF is the stored form of -1, meaning that no mode change is waiting.
    for (uint32_t off : {34u, 35u})
        if (b[off] != 0xFF && b[off] > 1) return false;
    // Four-byte yes-or-no fields, each required to be 0 or 1.
    for (uint32_t off : {483u, 487u, 496u, 501u, 505u, 509u, 517u, 529u})
        if (get32(b + off) > 1) return false;
    // The countdown only ever runs down to 0 from a positive value.
    if ((int32_t)get32(b + 533) < 0) return false;
    return true;
}

}  // namespace

uint32_t psx_sio_snapshot_size(void) { return PSX_SIO_SNAPSHOT_SIZE; }

void psx_sio_snapshot_save(uint8_t *b) {
    if (!b) return;
    // Bytes that belong to no field become 0, so equal states give equal blobs.
    memset(b, 0, PSX_SIO_SNAPSHOT_SIZE);
    snapshot_fields(Saver{b});
}

int psx_sio_snapshot_restore(const uint8_t *b, uint32_t size) {
    // The whole blob is checked before the first field is loaded, so a refused restore leaves the
    // running state untouched.
    if (!b || size != PSX_SIO_SNAPSHOT_SIZE || !snapshot_ok(b)) return 0;
    snapshot_fields(Loader{b});
    // A transaction in progress carries its port's newest flag byte.
    if (card_in_progress(g_card)) g_parked[g_card.port & 1].flag = g_card.flag;
    // The loader wrote the flag with a plain store; this repeats it atomically for the thread that
    // samples it.
    set_timing_active(g_psx_sio_timing_active);
    // The open log record belongs to the state before the restore. A transaction resumed from the
    // blob is not logged, since a record is opened only at a card select.
    g_txn_open = 0;
    return 1;
}
