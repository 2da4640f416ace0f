// The differential harness: every scene runs on the software renderer (the
// reference) and on OpenGL from the same seed VRAM, and the two VRAM images
// are compared by the scene's class. One process per scene and scale.
// CORVANE_TEST_PNG_DIR set: both images and a difference image are written.
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/gp0_words.h"
#include "tests/gpu/scale_scenes.h"

namespace {

using gp0w::rgb15;
using gp0w::vert;

enum class Cls {
    Exact,       // all 16 bits equal
    Channel,     // each 5-bit channel within 1, bit 15 exact
    Edges,       // pixels one backend alone drew lie on software's coverage edge; shared ones as Channel
    Lines,       // pixels one backend alone drew touch the other's drawing; shared ones as Channel
    NotCompared  // each backend checked on its own (overlapping copies)
};

struct DiffScene {
    std::string name;
    Cls cls;
    std::vector<uint32_t> words;
    // Slot calls made after the words on both backends: the stretched and
    // mirrored sprites that no GP0 command outside widescreen makes.
    void (*direct)() = nullptr;
};

// A 64 x 64 15-bit texture at (512, 0) whose neighbours are at most one
// step apart in each channel, so a neighbouring texel reads within one.
std::vector<uint32_t> gradient() {
    std::vector<uint32_t> w;
    scale_scenes::upload(w, 512, 0, 64, 64, [](int i) {
        const int u = i % 64, v = i / 64;
        return rgb15(u >> 1, v >> 1, 12);
    });
    return w;
}

std::vector<DiffScene> scenes() {
    // The shared table, by class; a scene added there later is held to the
    // triangle rule until it gets a class of its own here.
    static const std::map<std::string, Cls> classes = {
        {"fill_wraps_x_and_y", Cls::Exact},      {"fill_plain", Cls::Exact},
        {"upload_wraps", Cls::Exact},            {"copy_overlapping", Cls::NotCompared},
        {"copy_mask_set_and_check", Cls::NotCompared},  // overlapping too
        {"copy_wraps", Cls::Exact},              {"lines", Cls::Lines},
        {"rects_semi0", Cls::Channel},           {"rects_semi1", Cls::Channel},
        {"rects_semi2", Cls::Channel},           {"rects_semi3", Cls::Channel},
        {"rects_mask_set_and_check", Cls::Exact}, {"sprites", Cls::Channel},
        {"sprites_semi_mask", Cls::Channel},     {"sprites_texture_window", Cls::Channel},
        {"draw_area_and_offset", Cls::Lines},
    };
    std::vector<DiffScene> out;
    for (const scale_scenes::Scene &s : scale_scenes::table()) {
        const auto it = classes.find(s.name);
        out.push_back({s.name, it == classes.end() ? Cls::Edges : it->second, s.words});
    }
    using scale_scenes::concat;
    // Raw 1:1 sprites of every depth, with STP texels, a window and the mask
    // bits: exact.
    const uint32_t clut4 = 480u << 6, clut8 = 481u << 6;
    const std::vector<uint32_t> raw_sprites = {
        0xE1000008u, 0x65808080, vert(2, 2),   clut4 << 16 | 0x0000, 0x00140018,
        0xE1000088u, 0x65808080, vert(30, 2),  clut8 << 16 | 0x0403, 0x00100020,
        0xE1000108u, 0x65808080, vert(2, 26),  0x00000805,           0x000C0028,
        0xE1000008u, 0x7D808080, vert(50, 26), clut4 << 16 | 0x1010,
        0xE1000108u, 0x75808080, vert(48, 40), 0x00002020,
        0xE1000088u, 0x6D808080, vert(61, 45), clut8 << 16 | 0x0102};
    out.push_back({"sprites_raw", Cls::Exact, concat({scale_scenes::textures(), raw_sprites})});
    out.push_back({"sprites_raw_window_mask", Cls::Exact,
                   concat({scale_scenes::backdrop(), scale_scenes::textures(),
                           {0xE2000000u | 1 << 15 | 2 << 10 | 3 << 5 | 3, 0xE6000003}, raw_sprites})});
    out.push_back({"rects_opaque_mask", Cls::Exact,
                   concat({scale_scenes::backdrop(), {0xE6000001, 0x60123456, vert(5, 5), 0x00100030, 0xE6000002,
                                                      0x6000FF00, vert(0, 10), 0x00080040, 0x68FF0000, vert(3, 3),
                                                      0x780000FF, vert(40, 30), 0x700F0F0F, vert(60, 44)}})});
    out.push_back({"tris_flat", Cls::Edges,
                   {0x20FF8040, vert(3, 2), vert(40, 9), vert(11, 37), 0x28204080, vert(45, 3), vert(62, 8),
                    vert(44, 30), vert(60, 40), 0x2000FFFF, vert(0, 47), vert(30, 40), vert(20, 20)}});
    out.push_back({"tris_shaded", Cls::Edges,
                   {0x30FF0000, vert(3, 2), 0x0000FF00, vert(50, 12), 0x000000FF, vert(9, 44), 0x38102030,
                    vert(40, 30), 0x00F0E0D0, vert(63, 28), 0x00808080, vert(42, 47), 0x00000000, vert(61, 46)}});
    out.push_back({"tris_shaded_semi", Cls::Edges,
                   concat({scale_scenes::backdrop(),
                           {0xE1000000u | 1 << 5, 0x32FF0000, vert(3, 2), 0x0000FF00, vert(50, 12), 0x000000FF,
                            vert(9, 44), 0xE1000000u | 2 << 5, 0x3A102030, vert(40, 30), 0x00F0E0D0, vert(63, 28),
                            0x00808080, vert(42, 47), 0x00000000, vert(61, 46)}})});
    out.push_back({"tris_textured", Cls::Edges,
                   concat({gradient(),
                           {0x25000000, vert(2, 3), 0x00000000 | 0 << 8 | 0, 0x00080000 | 40 << 8 | 2, vert(44, 9),
                            30 << 8 | 50, vert(12, 40), 60 << 8 | 10,  //
                            0x2C806040, vert(40, 20), 0x00000000 | 4 << 8 | 4, vert(63, 22),
                            0x01080000 | 5 << 8 | 60, vert(45, 47), 60 << 8 | 6, vert(62, 46), 61 << 8 | 61}})});
    // Shaded in blue, whose texels do not change; red and green
    // follow the texture one step per two texels at a neutral 128.
    out.push_back({"tris_shaded_textured", Cls::Edges,
                   concat({gradient(),
                           {0x34F08080, vert(2, 3), 0, 0x00408080, vert(44, 9), 0x01080000 | 30 << 8 | 40,
                            0x00C08080, vert(12, 40), 60 << 8 | 10,  //
                            0xE1000000u | 3 << 5, 0x3E208080, vert(40, 20), 4 << 8 | 4, 0x00808080, vert(63, 22),
                            0x01280000 | 5 << 8 | 60, 0x00FF8080, vert(45, 47), 60 << 8 | 6, 0x00608080,
                            vert(62, 46), 61 << 8 | 61}})});
    // Quads on the gradient page (15-bit at x 512) whose texture is stretched,
    // shrunk or mirrored: drawn as two triangles each, over the same pixels,
    // one texel apart at most. Raw and modulated, opaque and semi.
    const uint32_t page15 = 0x01080000;
    auto quad = [](uint32_t cmd, int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, uint32_t page) {
        return std::vector<uint32_t>{cmd,
                                     vert(x0, y0),
                                     (uint32_t)(v0 << 8 | u0),
                                     vert(x1, y0),
                                     page | (uint32_t)(v0 << 8 | u1),
                                     vert(x0, y1),
                                     (uint32_t)(v1 << 8 | u0),
                                     vert(x1, y1),
                                     (uint32_t)(v1 << 8 | u1)};
    };
    out.push_back({"quads_scaled", Cls::Channel,
                   concat({gradient(), quad(0x2D000000, 2, 2, 42, 22, 0, 0, 20, 10, page15),     // twice as large
                           quad(0x2D000000, 45, 2, 61, 18, 0, 0, 32, 32, page15),                // half the size
                           quad(0x2C806040, 2, 26, 30, 40, 10, 20, 24, 41, page15),              // modulated
                           quad(0x2F000000, 34, 26, 63, 47, 3, 5, 60, 12, page15)})});           // raw, semi 0
    out.push_back({"quads_mirrored", Cls::Channel,
                   concat({scale_scenes::backdrop(), gradient(),
                           quad(0x2D000000, 2, 2, 34, 22, 40, 0, 8, 20, page15),           // U runs right to left
                           quad(0x2D000000, 36, 2, 60, 30, 0, 50, 24, 22, page15),         // V bottom to top
                           quad(0x2C808080, 2, 26, 30, 46, 60, 63, 4, 33, page15),         // both, doubled in Y
                           quad(0x2E808080, 34, 32, 60, 46, 50, 40, 37, 54, page15 | 1u << 21)})});  // semi 1
    // Slot 18 itself, as the squash and the sprite test call it: stretched,
    // shrunk and mirrored texture ranges (u1, v1 exclusive), modulated and
    // semi-transparent, and clipped by the draw area.
    out.push_back({"sprites_scaled_slot", Cls::Channel, concat({scale_scenes::backdrop(), gradient()}), [] {
                       const uint16_t page = 0x0108;
                       psx_render_set_texture_colour(0x80, 0x80, 0x80, 1);
                       psx_render_set_semi(0, 0);
                       psx_render_draw_rect_textured_scaled(2, 2, 40, 20, 0, 0, 20, 10, 0, 0, page);
                       psx_render_draw_rect_textured_scaled(45, 2, 13, 17, 0, 0, 40, 51, 0, 0, page);
                       psx_render_draw_rect_textured_scaled(2, 24, 30, 10, 50, 4, 20, 14, 0, 0, page);  // mirrored U
                       psx_render_draw_rect_textured_scaled(34, 24, 20, 21, 5, 60, 25, 39, 0, 0, page);  // mirrored V
                       psx_render_set_texture_colour(0x40, 0xA0, 0x80, 0);
                       psx_render_set_semi(1, 1);
                       psx_render_draw_rect_textured_scaled(-6, 36, 30, 11, 63, 63, 0, 40, 0, 0, page);  // both
                       psx_render_set_semi(1, 0);
                       psx_render_draw_rect_textured_scaled(50, 40, 20, 20, 10, 10, 30, 30, 0, 0, page);
                   }});
    // Raw textured rectangles with the draw mode's flip bits (E1 bits 12
    // and 13): each mirrored range reads texel u - k, v - i exactly, as the
    // unflipped ones read u + k, v + i; the last one runs past u 0.
    out.push_back({"sprites_flipped", Cls::Exact,
                   concat({scale_scenes::backdrop(), gradient(),
                           {0xE1001108u, 0x65808080, vert(2, 2), 4 << 8 | 40, 10 << 16 | 20,     // x
                            0xE1002108u, 0x7D808080, vert(30, 20), 30 << 8 | 5,                   // y
                            0xE1003108u, 0x75808080, vert(50, 2), 20 << 8 | 60,                   // both
                            0xE1001108u, 0x6D808080, vert(60, 40), 9 << 8 | 9,                    // 1x1
                            0xE1001108u, 0x65808080, vert(2, 40), 8 << 8 | 3, 4 << 16 | 8}})});  // wraps
    return out;
}

const std::vector<DiffScene> &all() {
    static const std::vector<DiffScene> s = scenes();
    return s;
}

struct Param {
    size_t index;
    int32_t scale;
};
void PrintTo(const Param &p, std::ostream *os) { *os << all()[p.index].name << " at scale " << p.scale; }

std::vector<Param> params() {
    std::vector<Param> p;
    for (size_t i = 0; i < all().size(); i++)
        for (int32_t s : {1, 2}) p.push_back({i, s});
    return p;
}

// The software table without its drawing slots: the VRAM a scene leaves
// without its primitives, against which "drawn" is judged.
RendererOps no_drawing() {
    RendererOps ops = g_psx_soft_ops;
    ops.draw_tri_flat = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t) {};
    ops.draw_tri_shaded = [](int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {};
    ops.draw_tri_textured = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t) {};
    ops.draw_tri_shaded_textured = [](int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                                      int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint16_t,
                                      uint16_t, uint16_t, int32_t) {};
    ops.draw_rect_flat = [](int32_t, int32_t, int32_t, int32_t, uint16_t) {};
    ops.draw_rect_textured = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t, uint16_t,
                                uint16_t) {};
    ops.draw_rect_textured_scaled = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                       uint16_t, uint16_t, uint16_t) {};
    ops.draw_line_flat = [](int32_t, int32_t, int32_t, int32_t, uint16_t) {};
    ops.draw_line_shaded = [](int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {};
    return ops;
}

std::vector<uint16_t> run_software(const DiffScene &sc, const RendererOps *ops = nullptr) {
    psx_render_select(PSX_RENDERER_SOFTWARE);
    if (ops) g_psx_render_ops = ops;
    psx_gpu_reset();
    gp0w::gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
    for (uint32_t w : sc.words) psx_gpu_gp0_write(w);
    if (sc.direct) sc.direct();
    return std::vector<uint16_t>(g_psx_vram, g_psx_vram + 1024 * 512);
}

bool within_one(uint16_t a, uint16_t b) {
    if ((a ^ b) & 0x8000) return false;
    for (int sh = 0; sh < 15; sh += 5) {
        const int d = ((a >> sh) & 31) - ((b >> sh) & 31);
        if (d < -1 || d > 1) return false;
    }
    return true;
}

void write_png(const std::string &name, const std::vector<uint16_t> &v, const std::vector<uint8_t> *mask) {
    const char *dir = std::getenv("CORVANE_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    std::vector<uint8_t> rgb(1024 * 512 * 3);
    for (size_t i = 0; i < v.size(); i++) {
        if (mask) {
            rgb[i * 3] = (*mask)[i] ? 255 : 0;
            rgb[i * 3 + 1] = (*mask)[i] == 1 ? 255 : 0;
            rgb[i * 3 + 2] = 0;
            continue;
        }
        rgb[i * 3] = (uint8_t)((v[i] & 31) << 3);
        rgb[i * 3 + 1] = (uint8_t)(((v[i] >> 5) & 31) << 3);
        rgb[i * 3 + 2] = (uint8_t)(((v[i] >> 10) & 31) << 3);
    }
    const std::string path = std::string(dir) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), 1024, 512, 3, rgb.data(), 1024 * 3), 0) << path;
}

class GlDiff : public GlScene, public testing::WithParamInterface<Param> {};

TEST_P(GlDiff, MatchesSoftware) {
    const DiffScene &sc = all()[GetParam().index];
    const int32_t s = GetParam().scale;
    const std::vector<uint16_t> seed(1024 * 512, 0);
    const RendererOps bare = no_drawing();
    const std::vector<uint16_t> base = run_software(sc, &bare);
    const std::vector<uint16_t> sw = run_software(sc);

    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    std::memcpy(g_psx_vram, seed.data(), seed.size() * 2);
    psx_render_set_scale(s);
    int32_t ok = 0;
    const std::string log = captured([&] { ok = psx_gl_init(window_); });
    ASSERT_EQ(ok, 1) << log;
    gp0w::gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
    for (uint32_t w : sc.words) psx_gpu_gp0_write(w);
    if (sc.direct) sc.direct();
    std::vector<uint16_t> gl(1024 * 512);
    psx_render_read_rect(0, 0, 1024, 512, gl.data());

    const std::string tag = "GlDiff." + sc.name + ".x" + std::to_string(s);
    // 0 same, 1 tolerated, 2 a failure.
    std::vector<uint8_t> verdict(gl.size(), 0);
    auto drawn_sw = [&](int x, int y) { return sw[(size_t)y * 1024 + x] != base[(size_t)y * 1024 + x]; };
    auto drawn_gl = [&](int x, int y) { return gl[(size_t)y * 1024 + x] != base[(size_t)y * 1024 + x]; };
    auto any_near = [&](int x, int y, auto pred) {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const int nx = x + dx, ny = y + dy;
                if ((dx || dy) && nx >= 0 && nx < 1024 && ny >= 0 && ny < 512 && pred(nx, ny)) return true;
            }
        return false;
    };
    int failures = 0;
    std::string first;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const size_t i = (size_t)y * 1024 + x;
            if (sw[i] == gl[i]) continue;
            bool fine = false;
            const bool a = drawn_sw(x, y), b = drawn_gl(x, y);
            switch (sc.cls) {
                case Cls::Exact: break;
                case Cls::NotCompared: fine = true; break;
                case Cls::Channel: fine = within_one(sw[i], gl[i]); break;
                case Cls::Edges:
                    if (a && b)
                        fine = within_one(sw[i], gl[i]);
                    else if (b)  // outside software's coverage, next to it
                        fine = any_near(x, y, drawn_sw);
                    else  // inside software's coverage, on its edge
                        fine = any_near(x, y, [&](int nx, int ny) { return !drawn_sw(nx, ny); });
                    break;
                case Cls::Lines:
                    if (a && b)
                        fine = within_one(sw[i], gl[i]);
                    else
                        fine = b ? any_near(x, y, drawn_sw) : any_near(x, y, drawn_gl);
                    break;
            }
            verdict[i] = fine ? 1 : 2;
            if (!fine && failures++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof(buf), "(%d,%d) software %04X, OpenGL %04X", x, y, sw[i], gl[i]);
                first = buf;
            }
        }
    EXPECT_EQ(failures, 0) << tag << ": first at " << first;
    write_png(tag + ".software", sw, nullptr);
    write_png(tag + ".opengl", gl, nullptr);
    write_png(tag + ".diff", gl, &verdict);

    int32_t count = -1, box[4];
    EXPECT_EQ(psx_gl_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);

    // GPUREAD downloads of the result agree word for word with the CPU copy.
    gp0w::gp0({0xC0000000, vert(0, 0), 0x00300040});
    for (int k = 0; k < 64 * 48 / 2; k++) {
        const uint32_t word = psx_gpu_read_data();
        const int p = 2 * k;
        const uint32_t want = (uint32_t)gl[(size_t)(p / 64) * 1024 + p % 64] |
                              (uint32_t)gl[(size_t)((p + 1) / 64) * 1024 + (p + 1) % 64] << 16;
        ASSERT_EQ(word, want) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlDiff, testing::ValuesIn(params()), [](const testing::TestParamInfo<Param> &p) {
    return all()[p.param.index].name + "_x" + std::to_string(p.param.scale);
});

// The overlapping copies the harness does not compare: OpenGL copies from a
// snapshot, so the source is read as it was before the copy.
TEST_F(GlScene, OverlappingCopiesReadTheSnapshot) {
    start(2);
    std::vector<uint16_t> row(40);
    for (int i = 0; i < 40; i++) row[i] = (uint16_t)(i + 1);
    psx_render_write_rect(0, 0, 40, 1, row.data());
    psx_render_copy_rect(0, 0, 3, 0, 30, 1);
    for (int i = 0; i < 30; i++) EXPECT_EQ(psx_render_read_pixel(3 + i, 0), i + 1) << i;
    EXPECT_EQ(psx_render_read_pixel(2, 0), 3);
}

}  // namespace
