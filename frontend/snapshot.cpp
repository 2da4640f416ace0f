// Boot-state and save-state files. Nothing can arm a boot-state capture yet,
// so the capture at the game's entry has nothing to write.
#include "frontend/snapshot.h"

void psx_snapshot_capture_boot_state(CpuContext *) {}
