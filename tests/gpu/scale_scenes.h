// GP0 word streams that every renderer must draw the same way at every
// internal scale: the scaled image of each is, block for block, the native
// one. Shared by the renderer tests that compare surfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/gpu/gp0_words.h"

namespace scale_scenes {

enum class Check {
    Blocks,  // every s x s block equals its native pixel
};

struct Scene {
    const char *name;
    Check check;
    std::vector<uint32_t> words;  // sent after a reset and E3/E4 over all of VRAM
};

// GP0(A0) of a w x h rectangle at (x, y) whose pixel i (row-major) is pix(i).
template <typename Pix>
inline void upload(std::vector<uint32_t> &out, int x, int y, int w, int h, Pix pix) {
    out.push_back(0xA0000000);
    out.push_back((uint32_t)(y << 16 | x));
    out.push_back((uint32_t)(h << 16 | w));
    const int n = w * h;
    for (int i = 0; i < n; i += 2) out.push_back((uint32_t)pix(i) | (i + 1 < n ? (uint32_t)pix(i + 1) << 16 : 0));
}

// A 16-entry CLUT at (0, 480): entry 0 transparent, odd entries with bit 15,
// and a 256-entry one at (0, 481); a 64 x 64 area at (512, 0) of varied
// texel words that reads as 4-, 8- and 15-bit textures.
inline std::vector<uint32_t> textures() {
    std::vector<uint32_t> w;
    upload(w, 0, 480, 16, 1, [](int i) { return i == 0 ? 0 : (i & 1) << 15 | gp0w::rgb15(2 * i, 31 - i, i); });
    upload(w, 0, 481, 256, 1, [](int i) { return i % 7 == 0 ? 0 : (i & 4) << 13 | gp0w::rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)); });
    upload(w, 512, 0, 64, 64, [](int i) { return (uint16_t)(0x1234 * (i / 64 + 1) + 0x0F1E * (i % 64) + (i % 5) * 0x2111); });
    return w;
}

// A backdrop of stripes some of which carry the mask bit.
inline std::vector<uint32_t> backdrop() {
    std::vector<uint32_t> w;
    upload(w, 0, 0, 64, 48, [](int i) { return ((i / 64) % 3 == 0 ? 0x8000 : 0) | gp0w::rgb15(i % 31, (i / 64) % 31, 9); });
    return w;
}

inline std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A sprite per depth: page at x 512 (E1 page 8), depth d, CLUT word c.
inline std::vector<uint32_t> sprites(uint32_t e1_extra) {
    using gp0w::vert;
    const uint32_t clut4 = 480u << 6, clut8 = 481u << 6;
    return {0xE1000008u | e1_extra,       0x64808080, vert(2, 2),   clut4 << 16 | 0x0000, 0x00140018,
            0xE1000088u | e1_extra,       0x65808080, vert(30, 2),  clut8 << 16 | 0x0403, 0x00100020,
            0xE1000108u | e1_extra,       0x66000000, vert(2, 26),  0x00000805,           0x000C0028,
            0xE1000008u | e1_extra,       0x7C405060, vert(50, 26), clut4 << 16 | 0x1010,
            0xE1000108u | e1_extra,       0x74808080, vert(48, 40), 0x00002020,
            0xE1000088u | e1_extra,       0x6D808080, vert(61, 45), clut8 << 16 | 0x0102};
}

inline std::vector<Scene> table() {
    using gp0w::offset;
    using gp0w::vert;
    std::vector<Scene> s;
    s.push_back({"fill_wraps_x_and_y", Check::Blocks, {0x02123456, vert(0, 500) | 992, 0x00140040}});
    s.push_back({"fill_plain", Check::Blocks, {0x02FF8040, 0x00100010, 0x00200030}});
    s.push_back({"upload_wraps", Check::Blocks, [] {
                     std::vector<uint32_t> w;
                     upload(w, 1020, 510, 8, 4, [](int i) { return 0x0421 * (i + 1); });
                     return w;
                 }()});
    s.push_back({"copy_overlapping", Check::Blocks,
                 concat({backdrop(), {0x80000000, 0x00000000, 0x00010002, 0x00080010,   // down-right
                                      0x80000000, 0x00100008, 0x000E0005, 0x00080020}})});  // up-left
    s.push_back({"copy_mask_set_and_check", Check::Blocks,
                 concat({backdrop(), {0xE6000003, 0x80000000, 0x00000000, 0x00040003, 0x00200020}})});
    s.push_back({"copy_wraps", Check::Blocks,
                 concat({backdrop(), {0x80000000, 0x00000000, 0x01FE03F8, 0x00080010}})});
    s.push_back({"lines", Check::Blocks,
                 {0x40FF00FF, vert(1, 1), vert(40, 13), 0x42102030, vert(40, 2), vert(3, 30), 0x5000FF00, vert(5, 40),
                  0x00FF0000, vert(60, 33), 0x48FFFFFF, vert(10, 10), vert(20, 40), vert(50, 5), 0x55555555,
                  0xE1000040, 0x4220A040, vert(0, 0), vert(63, 47)}});
    for (uint32_t mode = 0; mode < 4; mode++) {
        static const char *names[4] = {"rects_semi0", "rects_semi1", "rects_semi2", "rects_semi3"};
        s.push_back({names[mode], Check::Blocks,
                     concat({backdrop(), {0xE1000000u | mode << 5, 0x6240A0F0, vert(3, 5), 0x00140021, 0x6A102030,
                                          vert(40, 40), 0x78F0F0F0, vert(20, 30), 0x70FF0000, vert(1, 40),
                                          0x60203040, vert(-5, -3), 0x000A000A, 0x6AFFFFFF, vert(63, 47)}})});
    }
    s.push_back({"rects_mask_set_and_check", Check::Blocks,
                 concat({backdrop(), {0xE6000003, 0x6040A0F0, vert(3, 5), 0x00200030, 0xE1000020, 0x6240A0F0,
                                      vert(10, 20), 0x00100030}})});
    s.push_back({"sprites", Check::Blocks, concat({textures(), sprites(0)})});
    s.push_back({"sprites_semi_mask", Check::Blocks,
                 concat({backdrop(), textures(), {0xE6000003}, sprites(1u << 5), {0xE6000001}, sprites(3u << 5)})});
    s.push_back({"sprites_texture_window", Check::Blocks,
                 concat({textures(), {0xE2000000u | 1 << 15 | 2 << 10 | 3 << 5 | 3}, sprites(0)})});
    s.push_back({"draw_area_and_offset", Check::Blocks,
                 concat({backdrop(), textures(),
                         {0xE3000000u | 4 << 10 | 5, 0xE4000000u | 30 << 10 | 40, offset(-7, 3)}, sprites(0),
                         {0x60FF00FF, vert(-20, -20), 0x00300030, 0x40FFFFFF, vert(-30, 0), vert(60, 30)}})});
    return s;
}

}  // namespace scale_scenes
