// Native overlay tier. No native code runs yet, so no watched store matters.
#include "overlay/overlay.h"

void psx_overlay_note_ram_write(uint32_t, uint32_t) {}
