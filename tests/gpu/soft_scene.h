// Shared fixture for the software renderer tests: a cleared VRAM attached to
// the backend, small helpers to read results, and an optional PNG of every
// scene for review (set CORVANE_TEST_PNG_DIR to a folder).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gpu/gpu.h"
#include "gpu/soft_raster.h"

class SoftScene : public ::testing::Test {
protected:
    void SetUp() override;
    // Writes the scene (the view rectangle, enlarged when small) through the
    // backend's RGBA read-out when CORVANE_TEST_PNG_DIR is set.
    void TearDown() override;

    // The part of VRAM worth looking at in the PNG.
    void view(int32_t x, int32_t y, int32_t w, int32_t h) {
        view_x_ = x;
        view_y_ = y;
        view_w_ = w;
        view_h_ = h;
    }

public:
    // Writes the view of native VRAM, and of the supersampled copy when
    // there is one, and every wide canvas as PNGs named after `name` when
    // CORVANE_TEST_PNG_DIR is set.
    static void dump_png(std::string name, int32_t x, int32_t y, int32_t w, int32_t h);
    // A PNG of w x h read-out words (0xFFRRGGBB).
    static void write_words_png(const std::string &path, const uint32_t *words, int32_t w, int32_t h);

    static uint16_t px(int32_t x, int32_t y) { return g_psx_vram[(y & 511) * 1024 + (x & 1023)]; }
    static void set_px(int32_t x, int32_t y, uint16_t c) { g_psx_vram[(y & 511) * 1024 + (x & 1023)] = c; }

    // Rows of '#' (non-zero pixel) and '.', one line per row, each ended by '\n'.
    static std::string coverage(int32_t x, int32_t y, int32_t w, int32_t h);
    // Number of non-zero pixels in all of VRAM.
    static int count_nonzero();

private:
    int32_t view_x_ = 0, view_y_ = 0, view_w_ = 1024, view_h_ = 512;
};

// 15-bit colour from 5-bit channels.
constexpr uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }
