// Boot-state and save-state files. Nothing can arm a boot-state capture yet,
// so the capture at the game's entry has nothing to write.
#include "frontend/snapshot.h"

void psx_snapshot_capture_boot_state(CpuContext *) {}
// No slot save or load can be requested yet.
void psx_snapshot_service(CpuContext *, uint32_t) {}
