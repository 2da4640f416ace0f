// Dispatcher state and the BIOS entry table search. The loop is compiled into
// the game unit (core/dispatch_loop.inc) so that it sits beside the dispatch
// switch it calls.
#include "core/dispatch.h"

#include "core/direct_call.h"

int32_t g_psx_dispatch_depth = 0;
uint32_t g_psx_dispatch_escape = 0;
uint64_t g_psx_bail_first_count = 0;
uint64_t g_psx_bail_resolved_count = 0;
uint64_t g_psx_bail_flattened_count = 0;
uint32_t g_psx_bail_first_site_ra = 0;
uint32_t g_psx_bail_first_wild_pc = 0;
uint32_t g_psx_bail_first_frame = 0;
uint32_t g_psx_bail_first_in_exc = 0;
uint32_t g_psx_ra_tw_latched = 0;
uint32_t g_psx_ra_tw_site = 0;
uint32_t g_psx_ra_tw_pc = 0;
uint32_t g_psx_ra_tw_prev_ra = 0;
uint32_t g_psx_ra_tw_frame = 0;
uint32_t g_psx_ra_tw_in_exc = 0;
uint32_t g_psx_ra_tw_sp = 0;

int32_t g_psx_direct_call_depth = 0;
uint32_t g_psx_direct_gate = PSX_DIRECT_GATE_ENTRY;  // as g_psx_entry_armed starts
uint64_t g_psx_direct_calls = 0;
uint64_t g_psx_direct_returns = 0;

uint32_t g_psx_last_func_addr = 0;
uint64_t g_psx_static_hits = 0;
// The front end moves it to the end of the game text.
uint32_t g_psx_overlay_base = 0x98000;
int32_t g_psx_gen_cps = 0;

const BiosEntry *psx_bios_table_find(const BiosEntry *table, uint32_t count, uint32_t key) {
    if (!table || count == 0) return nullptr;
    // Signed inclusive bounds: hi = mid - 1 at index 0 must end the search,
    // not wrap around to a huge index.
    int64_t lo = 0, hi = (int64_t)count - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t probe = table[mid].key;
        if (key < probe) hi = mid - 1;
        else if (key > probe) lo = mid + 1;
        else return &table[mid];
    }
    return nullptr;
}
