// Lockstep checks. Off until the compiled-versus-interpreted checks exist:
// a load in replay answers 0, a store is not compared.
#include "diagnostics/lockstep.h"

int32_t g_psx_lockstep_mode = 0;
int32_t g_psx_hook_bypass_depth = 0;
int32_t g_psx_lockstep_replaying = 0;

uint32_t psx_lockstep_load(uint32_t, uint32_t, uint32_t) { return 0; }
void psx_lockstep_store(uint32_t, uint32_t, uint32_t) {}

// Function lockstep and the boundary probe are armed only by debug commands
// that do not exist yet: nothing is recorded.
void psx_lockstep_func_enter(uint32_t, CpuContext *) {}
void psx_lockstep_func_exit(uint32_t, CpuContext *, int32_t) {}
void psx_lockstep_note_exception(void) {}
int32_t psx_xprobe_json(char *, size_t) { return 0; }
