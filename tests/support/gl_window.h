// The window an OpenGL test draws in, made as the front end makes it: SDL's
// context attributes (3.3 core, double-buffered, 8-bit stencil) are set
// before the window exists. Software OpenGL and no shader cache are set in
// code, so every run of a test sees the same driver. Run the tests inside
// one `xvfb-run -a`.
#pragma once

#include <cstdint>

typedef struct SDL_Window SDL_Window;

namespace gl_window {

// Initialises SDL's video, sets the attributes and makes a shown w x h
// OpenGL window; null (with SDL's error on standard error) when none can be
// had. major/minor ask for another context version.
SDL_Window *open(int32_t w = 640, int32_t h = 480, int32_t major = 3, int32_t minor = 3);
// The mapped window's pixel (x, y) from its top left as the X server holds
// it, 0xRRGGBB; 0xDEADBEEF when it cannot be read.
uint32_t pixel(SDL_Window *window, int32_t x, int32_t y);
// Destroys the window (SDL itself stays initialised).
void close(SDL_Window *window);

}  // namespace gl_window
