/* Side-effect-free guest reads for the traces: RAM (its mirrors),
 * scratchpad and BIOS from their images; anything else, I/O included, reads
 * 0, so a watched register never pops a device FIFO and a lockstep run sees
 * no load. */
#ifndef CORVANE_DIAGNOSTICS_PEEK_H
#define CORVANE_DIAGNOSTICS_PEEK_H

#include <stdint.h>
#include <string.h>

#include "core/mem.h"

static inline const uint8_t *psx_diag_peek_at(uint32_t address) {
    if (address >= 0xC0000000u) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u) return g_psx_ram + (p & (PSX_RAM_SIZE - 1));
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return g_psx_scratchpad + (p & 0x3FFu);
    if (p >= 0x1FC00000u && p <= 0x1FC7FFFFu) return g_psx_bios + (p & 0x7FFFFu);
    return 0;
}

/* The word at address & ~3. */
static inline uint32_t psx_diag_peek32(uint32_t address) {
    const uint8_t *at = psx_diag_peek_at(address & ~3u);
    uint32_t v = 0;
    if (at) memcpy(&v, at, 4);
    return v;
}

static inline uint8_t psx_diag_peek8(uint32_t address) {
    const uint8_t *at = psx_diag_peek_at(address);
    return at ? *at : 0;
}

#endif
