// Function-entry hook. The boot trigger is complete; the translation hook,
// the parity record, the bail note and the function trace come with the rest
// of the hook.
#include "core/function_entry.h"

#include "core/mem.h"
#include "devices/cdrom.h"
#include "frontend/snapshot.h"

uint32_t g_psx_boot_trigger_pc = 0;
int32_t g_psx_boot_trigger_hit = 0;
int32_t g_psx_trace_frozen = 0;

namespace {

// Fires once, on the first entry whose physical address is the trigger: the
// boot phase ends there.
void boot_trigger_check(CpuContext *ctx, uint32_t target) {
    if (g_psx_boot_trigger_hit || g_psx_boot_trigger_pc == 0) return;
    if ((target & 0x1FFFFFFFu) != g_psx_boot_trigger_pc) return;
    g_psx_boot_trigger_hit = 1;
    psx_mem_clear_boot_code_pages();
    psx_cdrom_apply_configured_speed();
    psx_snapshot_capture_boot_state(ctx);
}

}  // namespace

void psx_on_function_entry(CpuContext *ctx, uint32_t target) { boot_trigger_check(ctx, target); }

void psx_boot_trigger_set(uint32_t pc) {
    g_psx_boot_trigger_pc = pc & 0x1FFFFFFFu;
    g_psx_boot_trigger_hit = 0;
}

int psx_boot_trigger_reached(void) { return g_psx_boot_trigger_hit; }
