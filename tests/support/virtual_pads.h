// Game controllers for tests: SDL on its dummy video driver with virtual
// joysticks that SDL takes for game controllers (vendor and product make the
// GUID), and a keyboard state array for the host pads to read.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/input.h"

namespace virtual_pads {

inline bool init_sdl() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

// Attaches a controller; its device index, or -1.
inline int attach(uint16_t vendor, uint16_t product, const char *name) {
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = name;
    return SDL_JoystickAttachVirtualEx(&d);
}

inline std::string guid_of(int device_index) {
    char g[40] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), g, sizeof g);
    return g;
}

// The open joystick of an instance id (the slots' controllers keep theirs
// open), to set its virtual state.
inline SDL_Joystick *joystick(SDL_JoystickID id) { return SDL_JoystickFromInstanceID(id); }

inline void button(SDL_JoystickID id, int b, bool down) {
    SDL_JoystickSetVirtualButton(joystick(id), b, down ? 1 : 0);
}
inline void axis(SDL_JoystickID id, int a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick(id), a, v); }

// Hands new virtual state to the controllers.
inline void update() { SDL_GameControllerUpdate(); }

// The keyboard the host pads read: scancodes set here are held.
inline uint8_t g_keys[SDL_NUM_SCANCODES];
inline const uint8_t *keys() { return g_keys; }
inline void release_keys() { std::memset(g_keys, 0, sizeof g_keys); }

}  // namespace virtual_pads
