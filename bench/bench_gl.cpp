// OpenGL renderer throughput in frames per second. A frame is GP0 words: one
// fill, 10,000 opaque 4-bit textured triangles with 11-pixel legs at random
// places in 320 x 240 (3.3 times the console's peak of 180,000 textured
// polygons a second at 60 frames), then one present (for software, the
// display read-out). The floor is a bare loop that draws the same vertices
// with the textured program's two passes and presents, in the same run.
// Run under xvfb-run, pinned: taskset -c 0-3 with LP_NUM_THREADS=4.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/gl_internal.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "tests/support/gl_window.h"

namespace {

constexpr int kTris = 10000;
constexpr int kLeg = 11;
constexpr double kSeconds = 3.0;

struct Tri {
    int32_t x[3], y[3], u[3], v[3];
};

// The fixed seed gives each renderer the same triangles. The ranges keep every corner in bounds: x
// is at most 308, so its right corner is 319, and u at most 244, so its far corner is 255 and
// still fits the 8-bit field in frame_words.
std::vector<Tri> make_tris() {
    std::mt19937 rng(1234);
    std::vector<Tri> t(kTris);
    for (Tri &k : t) {
        const int x = (int)(rng() % (320 - kLeg)), y = (int)(rng() % (240 - kLeg));
        const int u = (int)(rng() % (256 - kLeg)), v = (int)(rng() % (256 - kLeg));
        k = Tri{{x, x + kLeg, x}, {y, y, y + kLeg}, {u, u + kLeg, u}, {v, v, v + kLeg}};
    }
    return t;
}

// A GP0 vertex word has y in the upper half and x in the lower, each cut to 11 bits so that a
// negative value cannot spill into the other field.
uint32_t vert(int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); }

std::vector<uint32_t> frame_words(const std::vector<Tri> &tris) {
    // Five state words open the drawing area to all of VRAM, zero the offset and mask bits and
    // select page 8; a three-word fill follows. At seven words a triangle the frame is 8 + 7 x
    // 10,000 = 70,008 words.
    std::vector<uint32_t> w = {0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0xE5000000, 0xE6000000, 0xE1000008,
                               0x02102030, vert(0, 0), 240u << 16 | 320};
    // These must match seed_textures: page 8 starts at VRAM x = 8 x 64 = 512, and 480 << 6 is a
    // CLUT at (0, 480). The first coordinate word of a triangle carries the CLUT and the second
    // the page.
    const uint32_t clut = 480u << 6, page = 8;
    for (const Tri &t : tris) {
        w.push_back(0x24808080);
        for (int k = 0; k < 3; k++) {
            w.push_back(vert(t.x[k], t.y[k]));
            const uint32_t hi = k == 0 ? clut : (k == 1 ? page : 0);
            w.push_back(hi << 16 | (uint32_t)t.v[k] << 8 | (uint32_t)t.u[k]);
        }
    }
    return w;
}

void seed_textures() {
    for (int v = 0; v < 256; v++)
        for (int x = 0; x < 64; x++) g_psx_vram[v * 1024 + 512 + x] = (uint16_t)(x * 0x1111 + v + 0x1111);
    // Entries run from 0x0421 to 0x4210. None is 0, which the GPU treats as transparent, and none
    // has bit 15 set, so every texel is drawn.
    for (int i = 0; i < 16; i++) g_psx_vram[480 * 1024 + i] = (uint16_t)(0x0421 * (i + 1));
}

template <typename F>
double fps_of(F &&frame) {
    frame();  // warm-up: first uploads, shader variants
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double dt = 0;
    // The test follows the frame, so n is at least 1 and dt at least 3 s at the division. The last
    // frame's overrun is counted in both: 40 frames in 3.2 s give 12.5 fps.
    do {
        frame();
        n++;
        dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (dt < kSeconds);
    return n / dt;
}

double software_fps(const std::vector<uint32_t> &words) {
    psx_render_select(PSX_RENDERER_SOFTWARE);
    psx_gpu_reset();
    seed_textures();
    std::vector<uint32_t> out(320 * 240);
    return fps_of([&] {
        for (uint32_t w : words) psx_gpu_gp0_write(w);
        psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out.data()), 320 * 4, 0, 0, 320, 240);
    });
}

bool start_gl(SDL_Window *win, int32_t s) {
    psx_render_select(PSX_RENDERER_OPENGL);
    psx_gpu_reset();
    seed_textures();
    psx_render_set_scale(s);
    // With a swap interval above 0 the display's refresh could cap the rate.
    psx_gl_set_swap_interval(0);
    return psx_gl_init(win) == 1;
}

double gl_fps(SDL_Window *win, int32_t s, const std::vector<uint32_t> &words) {
    // A failed start yields 0, which main prints as a rate and, for a floor, keeps out of the
    // division.
    if (!start_gl(win, s)) return 0;
    const double f = fps_of([&] {
        for (uint32_t w : words) psx_gpu_gp0_write(w);
        psx_gl_present_vram(0, 0, 320, 240, 0, 1);
    });
    psx_gl_shutdown();
    return f;
}

// The same vertices drawn straight through the textured program's two
// passes, one buffer upload a frame, then the same present.
double floor_fps(SDL_Window *win, int32_t s, const std::vector<Tri> &tris) {
    if (!start_gl(win, s)) return 0;
    std::vector<GlTexVertex> vtx;
    vtx.reserve(tris.size() * 3);
    for (const Tri &t : tris)
        for (int k = 0; k < 3; k++) {
            GlTexVertex o{};
            o.x = (float)t.x[k];
            o.y = (float)t.y[k];
            o.u = (float)t.u[k];
            o.v = (float)t.v[k];
            // 128 / 255 is the 0x80 colour of the GP0 words, and the page and CLUT below are
            // theirs too. Positions stay in unscaled VRAM units at scale 2 as well.
            o.r = o.g = o.b = 128.0f / 255.0f;
            o.a = 1.0f;
            o.page_x = 512;
            o.clut_y = 480;
            o.u_max = o.v_max = 255;
            vtx.push_back(o);
        }
    // The triangles below bypass GP0, so the upload is called by hand, once, ahead of the timed
    // frames.
    psx_gl_upload_dirty();
    const GlPrograms &p = g_psx_gl_prog;
    const double f = fps_of([&] {
        psx_render_fill_rect(0, 0, 320, 240, 0x0C44);
        psx_gl_bind_vram_fbo(1);
        g_gl.UseProgram(p.tex);
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_raw_tex);
        g_gl.Uniform1i(p.tex_vram, 0);
        g_gl.Uniform4i(p.tex_twin, 0, 0, 0, 0);
        g_gl.Uniform1i(p.tex_maskset, 0);
        g_gl.Uniform1i(p.tex_filter, 0);
        g_gl.BindVertexArray(p.tex_vao);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, p.tex_vbo);
        g_gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vtx.size() * sizeof(GlTexVertex)), vtx.data(), GL_STREAM_DRAW);
        psx_gl_mask_rule(0);
        g_gl.Uniform1i(p.tex_semipass, 0);
        g_gl.DrawArrays(GL_TRIANGLES, 0, (GLsizei)vtx.size());
        // With colour writes off, the second pass leaves the picture as the first drew it and can
        // change only depth or stencil.
        g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        psx_gl_mask_rule(1);
        g_gl.Uniform1i(p.tex_semipass, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, (GLsizei)vtx.size());
        // Colour mask, stencil and scissor are context state and would otherwise carry over into
        // the present and the next fill.
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.Disable(GL_STENCIL_TEST);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.BindVertexArray(0);
        g_gl.UseProgram(0);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        psx_gl_present_vram(0, 0, 320, 240, 0, 1);
    });
    psx_gl_shutdown();
    return f;
}

}  // namespace

int main() {
    SDL_Window *win = gl_window::open(640, 480);
    if (!win) {
        std::fprintf(stderr, "bench_gl: no window (run under xvfb-run -a)\n");
        return 1;
    }
    const std::vector<Tri> tris = make_tris();
    const std::vector<uint32_t> words = frame_words(tris);
    std::freopen("/dev/null", "w", stdout);  // the renderer's start-up lines
    const double sw = software_fps(words);
    // Declarators run left to right, so each floor is measured straight after the run it is
    // compared with.
    const double gl1 = gl_fps(win, 1, words), floor1 = floor_fps(win, 1, tris);
    const double gl2 = gl_fps(win, 2, words), floor2 = floor_fps(win, 2, tris);
    std::fprintf(stderr, "bench_gl: %d textured triangles a frame (%.0f a second at 60 fps)\n", kTris, kTris * 60.0);
    std::fprintf(stderr, "  software            %7.1f fps\n", sw);
    std::fprintf(stderr, "  opengl scale 1      %7.1f fps  floor %7.1f fps  %5.1f %% of the floor\n", gl1, floor1,
                 floor1 > 0 ? 100.0 * gl1 / floor1 : 0.0);
    std::fprintf(stderr, "  opengl scale 2      %7.1f fps  floor %7.1f fps  %5.1f %% of the floor\n", gl2, floor2,
                 floor2 > 0 ? 100.0 * gl2 / floor2 : 0.0);
    gl_window::close(win);
    return 0;
}
