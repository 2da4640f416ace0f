// The RAM write hook: the bus calls it for every store into a write-watched
// page. A store into a range of a candidate whose native code is running now
// kills that candidate (it finishes this run and is never entered again);
// stores into other candidates' ranges are caught by the next validation,
// since the page write counters have already moved. Kept in a file of its
// own so that bus tests can put a recorder in its place.
#include "overlay/tier.h"

using namespace overlay_tier;

void psx_overlay_note_ram_write(uint32_t a, uint32_t size) {
    const uint32_t p = a & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < g_active_depth; i++) {
        OverlayCandidate &c = g_psx_overlay_candidates[g_active_stack[i]];
        for (int32_t r = 0; r < c.range_count; r++) {
            if (!(p < c.range_start[r] + c.range_len[r] && c.range_start[r] < p + size)) continue;
            if (c.state != 2) {
                c.state = 2;
                g_blacklisted++;
                valid_dec();
                g_selfmod_pc = g_psx_last_store_pc;
                g_selfmod_addr = a;
                g_selfmod_size = size;
                psx_overlay_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.address, a);
            }
            break;
        }
    }
}

