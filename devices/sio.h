/* Serial port 0: its registers and byte timing, the controller pads on its
 * two ports and the memory-card protocol. */
#ifndef CORVANE_DEVICES_SIO_H
#define CORVANE_DEVICES_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- registers (memory bus) ---- */
uint16_t psx_sio_read(uint32_t address);
void psx_sio_write(uint32_t address, uint32_t value);
/* Advances the timers by cycles (as the tick) and runs the access countdown;
 * the bus calls it with 0 before I_STAT reads. */
void psx_sio_catch_up(uint32_t cycles);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_sio_cycles_to_next_event(uint32_t mask);
void psx_sio_tick(uint32_t cycles);

/* Bytes exchanged on the port so far, and whether a memory-card command is in progress. */
uint32_t psx_sio_byte_seq(void);
int psx_sio_card_busy(void);

void psx_sio_reset(void);

/* Nonzero while a paced byte shift or ACK delay is pending. */
extern int32_t g_psx_sio_timing_active;

/* The pieces of the port the timers and the bus drive; callable for tests. */
void psx_sio_shift_done(void);
void psx_sio_ack(void);
void psx_sio_exchange_byte(uint8_t byte);
void psx_pad_exchange_byte(uint8_t byte);
void psx_card_exchange_byte(uint8_t byte);
void psx_sio_select_card_port(uint32_t port);

/* ---- state for diagnostics and the debug port ---- */
uint16_t psx_sio_stat(void);
uint16_t psx_sio_ctrl(void);
uint8_t psx_sio_rx(void);
/* Each out-parameter may be null. */
void psx_sio_get_irq_state(int32_t *countdown_pending, int32_t *countdown, uint16_t *stat, uint16_t *ctrl,
                           int32_t *card_active);
int32_t psx_sio_tx_writes(void);
int32_t psx_sio_tx_gated(void);
int32_t psx_sio_last_ctrl_on_tx(void);
int32_t psx_sio_mc_probes(void);
int32_t psx_sio_mc_acks(void);
int32_t psx_sio_mc_cmds(void);
int32_t psx_sio_mc_reads(void);
int32_t psx_sio_mc_read_done(void);
uint32_t psx_sio_mc_last_caller(void);
int32_t psx_sio_mc_aborts(void);
int32_t psx_sio_mc_abort_state(void);
int32_t psx_sio_mc_abort_ctrl(void);
int32_t psx_sio_mc_max_state(void);
int32_t psx_sio_countdown_after_last_card(void);

typedef struct SioArmAuditEntry {
    uint32_t tx_total;
    uint32_t armed;
    uint32_t no_ack;
    uint32_t no_ackirqen;
    uint32_t ctrl_last;
    uint32_t stat_pre_last;
    uint32_t stat_post_last;
} SioArmAuditEntry;

/* Per addressed device: card, pad, none. */
typedef struct SioArmAudit {
    SioArmAuditEntry card;
    SioArmAuditEntry pad;
    SioArmAuditEntry none;
} SioArmAudit;
void psx_sio_arm_audit_get(SioArmAudit *out);

/* Bus owner codes of the pace record (the snapshot keeps its own device codes). */
#define PSX_SIO_OWNER_NONE 0u
#define PSX_SIO_OWNER_CARD 1u
#define PSX_SIO_OWNER_PAD 2u

typedef struct SioPaceState {
    const char *sio_model; /* always "cycle_paced" */
    uint64_t model_cycle_paced;
    uint64_t sio_quantum_cycles;
    uint64_t timing_active;
    uint64_t shift_active;
    uint64_t shift_remaining;
    uint64_t tx_buffered;
    uint64_t ack_active;
    uint64_t ack_remaining;
    uint64_t bus_owner;
    uint64_t bus_byte_index;
    uint64_t tx_writes_buffered;
    uint64_t dropped_busy;
    uint64_t dropped_cross_device;
    uint64_t promotions;
    uint64_t promotions_in_card;
    uint64_t pad_bytes_in_card_data;
    uint64_t pad_bytes_cross_device;
} SioPaceState;
void psx_sio_get_pace(SioPaceState *out);

typedef struct SioBurstStats {
    uint64_t calls, iterations_total, iteration_max, idle_breaks, mode_clear_breaks, capped_breaks, fires_in_burst,
        last_iterations, last_break_reason;
} SioBurstStats;
void psx_sio_burst_stats_get(SioBurstStats *out);

#define PSX_SIO_TRACE_RING 1048576u
typedef struct SioByteTraceEntry {
    uint32_t seq;
    uint8_t tx, rx;
    uint8_t mc_pre, mc_post;
    uint8_t dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort;
    uint8_t irq_cd;
    uint8_t in_exc;
    uint8_t ctr;
    uint32_t sr;
    uint8_t slot0, slot1;
} SioByteTraceEntry;
/* Ring and write position; returns the number of bytes traced. */
uint32_t psx_sio_trace_get(const SioByteTraceEntry **ring, uint32_t *pos);

#define PSX_SIO_IRQ_LOG_RING 1048576u
/* 32 bytes: two records a cache line in a ring far larger than the caches. */
typedef struct SioIrqLogEntry {
    uint32_t seq;
    uint8_t src; /* 1 card, 2 pad */
    uint8_t slot;
    uint8_t delay; /* 0xAA */
    uint8_t mc_state;
    uint32_t byte_seq;
    uint32_t active_device;
    uint16_t ctrl;
    uint8_t counter_7514;
    uint32_t func;
    uint32_t i_stat_before;
    uint32_t i_stat_after;
} SioIrqLogEntry;
uint32_t psx_sio_irq_log_get(const SioIrqLogEntry **ring, uint32_t *pos);

/* Gathers the port's state for the starvation ring. */
void psx_sio_trace_event(uint32_t kind, uint8_t tx, uint8_t rx);

/* ---- card transactions ---- */
#define PSX_CARD_TXN_RING 65536u
typedef struct CardTxn {
    uint32_t txn_seq;
    uint32_t start_byte_seq;
    uint32_t end_byte_seq;
    uint32_t start_func;
    uint32_t end_func;
    uint8_t slot;
    uint8_t command;
    uint16_t sector; /* 0xFFFF until known */
    uint8_t acks;
    uint8_t terminal_state;
    uint8_t end_reason; /* 0 open, 1 success, 2 reselect, 3 reset, 4 other slot, 5 bad command, 6 cut off */
    uint16_t byte_count;
    uint8_t sent[256];
    uint8_t received[256];
} CardTxn;
uint32_t psx_card_txn_get(const CardTxn **ring, uint32_t *pos, int32_t *armed);
const CardTxn *psx_card_txn_current(void);

/* ---- pads (front end) ---- */
void psx_pad_set_connected(int port, int flag);
void psx_pad_connect(int port);
void psx_pad_set_dualshock(int port, int flag);
void psx_pad_set_buttons(int port, uint16_t buttons);
void psx_pad_set_buttons0(uint16_t buttons);
void psx_pad_set_analog(int port, int flag, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void psx_pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void psx_pad_request_analog(int port, int flag);
void psx_pad_set_legacy_config(int flag);
uint16_t psx_pad_buttons0(void);
int32_t psx_pad_get_buttons(int port);
int psx_pad_is_connected(int port);
int psx_pad_is_analog(int port);
int psx_pad_legacy_config(void);

/* ---- snapshot section ---- */
#define PSX_SIO_SNAPSHOT_SIZE 549u
uint32_t psx_sio_snapshot_size(void);
void psx_sio_snapshot_save(uint8_t *buffer);
/* 0 (nothing changed) unless size is right and every field in range; else 1. */
int psx_sio_snapshot_restore(const uint8_t *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
