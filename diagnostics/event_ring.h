/* Event ring: device and interrupt events recorded with the cycle they happened at. */
#ifndef CORVANE_DIAGNOSTICS_EVENT_RING_H
#define CORVANE_DIAGNOSTICS_EVENT_RING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry n lives at slot n & (PSX_EVENT_RING_SIZE - 1). */
#define PSX_EVENT_RING_SIZE 65536u

typedef struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;
    uint32_t func;
    uint32_t ovl;
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint8_t kind;
    uint8_t mode;   /* what ran: 1 static, 2 native overlay, 3 interpreter */
    uint8_t detail;
} EventRingEntry;

extern EventRingEntry g_psx_event_ring[PSX_EVENT_RING_SIZE];
extern uint64_t g_psx_event_ring_total;

/* Recorders called by the interrupt, DMA, serial-port, CD-ROM and GPU code.
 * They keep nothing: every reader sees an empty ring. */
void psx_event_ring_record(uint8_t kind, uint8_t detail);
void psx_event_ring_record_aux(uint8_t kind, uint8_t detail, uint32_t aux);

const char *psx_event_ring_kind_name(uint32_t kind);
const char *psx_event_ring_mode_name(uint32_t mode);
/* Total 0 and every entry zeroed. */
void psx_event_ring_clear(void);
/* The newest min(total, ring) entries, oldest first, as a JSON array in path
 * (null: "event_ring.json"). The count written, or -1 when the file cannot
 * be opened, written or closed. */
int64_t psx_event_ring_dump_file(const char *path);
/* The same text in memory: *out is malloc'd (the caller frees it) and *len
 * its length. The entry count, or -1 when memory runs out. */
int64_t psx_event_ring_format(char **out, size_t *len);
/* {"total":..,"events":[..]} with the newest min(n, total) entries (n <= 0:
 * 256); an entry is written only while more than 600 bytes remain. Returns
 * the length; 0 for a null buffer. */
int32_t psx_event_ring_tail_json(char *buf, size_t cap, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
