/* Records the debug unit keeps for itself: the card-manager call ring (fed
 * by nothing yet; the commands work on it empty) and the printer of one
 * card transaction. */
#ifndef CORVANE_DEBUGPORT_RINGS_H
#define CORVANE_DEBUGPORT_RINGS_H

#include <stdint.h>

#include "devices/sio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CARD_MGR_RING 65536u

typedef struct CardMgrRecord {
    uint64_t seq;
    uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    /* Guest words, in the order of the reply keys s9f20 .. s756c. */
    uint32_t words[24];
    uint32_t rep;
    uint8_t src;
} CardMgrRecord;

extern CardMgrRecord g_psx_card_mgr_ring[PSX_CARD_MGR_RING];
extern uint64_t g_psx_card_mgr_total;

/* Prints one transaction through the reply, in pieces. */
void psx_debug_card_txn_json(const CardTxn *t, int32_t live);

#ifdef __cplusplus
}
#endif

#endif
