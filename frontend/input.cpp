#include "frontend/input.h"

PadSlot g_psx_pad_slots[2];

void psx_input_configure_slot(int slot, const std::string &device, int32_t mode) {
    if (slot < 0 || slot > 1) return;
    g_psx_pad_slots[slot].kind = device == "none" ? 0 : 1;
    g_psx_pad_slots[slot].mode = mode;
}

HostPadSlot g_psx_host_pads[2];
int32_t g_psx_pad_deadzone = 12000;

void psx_input_load_ini(const char *) {}
void psx_input_open_controllers(void) {}
void psx_input_poll_pads(void) {}
