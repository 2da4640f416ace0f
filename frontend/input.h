// Player slots: which host device feeds each console pad port.
#pragma once

#include <cstdint>
#include <string>

struct PadSlot {
    int32_t kind = 0;  // 0 none, 1 keyboard, 2 game controller
    int32_t mode = 0;  // 0 hybrid, 1 analog, 2 digital
};

extern PadSlot g_psx_pad_slots[2];

// Binds a slot to a device name ("none", "keyboard", a controller) and mode.
// Stand-in until host input lands: any name but "none" is the keyboard.
void psx_input_configure_slot(int slot, const std::string &device, int32_t mode);
