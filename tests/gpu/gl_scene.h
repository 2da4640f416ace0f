// Shared fixture of the OpenGL renderer tests: a window made as the front
// end makes it, the "opengl" table selected, the GPU reset, and helpers to
// start the pipeline and to read the GPU side directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gl_internal.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/support/gl_window.h"

class GlScene : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Selects the "opengl" table, resets the GPU and starts the pipeline at
    // scale s; fails the test when there is no pipeline.
    void start(int32_t s = 1);

    SDL_Window *window_ = nullptr;

public:
    // Runs f with standard output captured and returns what it printed.
    template <typename F>
    static std::string captured(F &&f) {
        testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Native VRAM straight from the GPU side (pack pass and the mirror),
    // without touching the CPU copy.
    static std::vector<uint16_t> gpu_vram();
    // The scaled VRAM framebuffer's RGBA bytes at scaled (x, y).
    static uint32_t fb_rgba(int32_t x, int32_t y);
    // Stencil value at scaled (x, y).
    static uint8_t fb_stencil(int32_t x, int32_t y);
    // Coherence events recorded since `from`, as "kind x0,y0,x1,y1" lines.
    static std::vector<std::string> coh_events(uint64_t from);
};
