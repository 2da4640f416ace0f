// The units of a build with no BIOS and no game translated: an empty entry
// table (count 0) and a dispatch switch that takes nothing, with the dispatch
// loop the game unit always carries.
#include "core/psx_core.h"

namespace {
struct CpsAnnounce {
    CpsAnnounce() { g_psx_gen_cps = 1; }
} g_cps_announce;
}  // namespace

extern "C" {

const BiosEntry g_psx_bios_entries[1] = {{0u, nullptr}};
const uint32_t g_psx_bios_entry_count = 0;

int32_t tr_dispatch_switch(CpuContext *, uint32_t) { return 0; }
int32_t tr_has_entry(uint32_t) { return 0; }
int32_t tr_in_game_text(uint32_t) { return 0; }

}  // extern "C"

#include "core/dispatch_loop.inc"
