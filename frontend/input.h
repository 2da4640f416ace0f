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

// Host pads: the device each player slot reads and its open controller.
typedef struct _SDL_GameController SDL_GameController;
struct HostPadSlot {
    int32_t kind = 0;
    char guid[40] = {};
    int32_t mode = 0;
    uint8_t analog_latch = 1;
    SDL_GameController *controller = nullptr;
    int32_t instance_id = -1;
};
extern HostPadSlot g_psx_host_pads[2];
extern int32_t g_psx_pad_deadzone;

// Stand-ins until host input lands: no mapping file, no controllers, and the
// poll leaves the pads as they are.
void psx_input_load_ini(const char *argv0);
void psx_input_open_controllers(void);
void psx_input_poll_pads(void);
