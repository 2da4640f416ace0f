// The OpenGL renderer's context, programs and framebuffers, its start-up and
// shut-down, the state setters and the "opengl" table. Drawing is in
// gl_draw.cpp, coherence in gl_coherence.cpp, presentation in gl_present.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl_internal.h"
#include "gpu/gpu.h"
#include "gpu/soft_raster.h"

// Start-up in psx_gl_init goes step by step: context, entry points, programs, textures and
// framebuffers, uniforms, vertex arrays, then the coherence state. g_psx_gl_active becomes 1 only
// near the end. A failed pipeline step deletes the context and returns 0. After that the table's
// state setters keep the OpenGL state and the software rasteriser in step, while object names stay
// valid only as long as their context.
GlFns g_gl;
// In field order: filter, texture window and mask flags off, neutral colour 128, modulation on,
// blending off, and a draw area of all 1024 x 512 pixels.
GlDrawState g_psx_gl_draw = {0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0, 1023, 511};
GlPrograms g_psx_gl_prog;

SDL_Window *g_psx_gl_window = nullptr;
// Owned here: created in psx_gl_init, deleted by psx_gl_shutdown or by a failed start-up, and set
// to null each time so that it isn't used or deleted twice.
SDL_GLContext g_psx_gl_context = nullptr;
// Set to 1 once the pipeline is complete. The context exists earlier than this, so the two are
// tested separately.
int32_t g_psx_gl_active = 0;
// The scale asked for. It takes effect at the next psx_gl_init, because textures and shader
// constants are made for one fixed scale.
int32_t g_psx_gl_scale_requested = 1;
// The scale the current textures were made with, and the one to use in coordinate arithmetic.
int32_t g_psx_gl_scale = 1;
// Kept even without a context, so a value set before start-up is applied when the context is made.
int32_t g_psx_gl_swap_interval = 1;
// The caller's VRAM array, taken by psx_gl_init_vram and not freed here.
uint16_t *g_psx_gl_vram_shadow = nullptr;
uint8_t *g_psx_gl_conv_buf = nullptr;
// Nonzero makes init build the flat program from kBrokenFs, which forces the fallback path.
int32_t g_psx_gl_fault_shader = 0;

GLuint g_psx_gl_vram_tex, g_psx_gl_vram_depth, g_psx_gl_vram_fbo;
GLuint g_psx_gl_copy_tex, g_psx_gl_copy_fbo;
GLuint g_psx_gl_raw_tex, g_psx_gl_raw_fbo;
GLuint g_psx_gl_upload_tex, g_psx_gl_frame_tex;
int32_t g_psx_gl_frame_w, g_psx_gl_frame_h;
GlWideSlot g_psx_gl_wide_slots[4];
// Canvas width in native pixels; 0 or less turns the wide canvases off.
int32_t g_psx_gl_wide_width, g_psx_gl_wide_margin, g_psx_gl_wide_base;
uint32_t g_psx_gl_wide_cur;

namespace {

// Copied during static initialisation, before any setter can run. It must stay below g_psx_gl_draw
// in this file, since initialisation follows the order of definition.
const GlDrawState kDrawDefaults = g_psx_gl_draw;

// ---- programs (GLSL 330) ----

const char *const kIndexTriangleVs = R"(#version 330
out vec2 v_tc;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    v_tc = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char *const kPresentFs = R"(#version 330
in vec2 v_tc;
uniform sampler2D u_tex;
out vec4 o_col;
void main() { o_col = texture(u_tex, v_tc); }
)";

// The canonical VRAM transform, with the wide canvases' x offset, half
// width and stretch about a centre.
#define PSX_GL_POSITION_UNIFORMS "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;\n"
// Maps native VRAM coordinates to clip space without flipping y, so VRAM row 0 is framebuffer row
// 0. With the defaults of offset 0, half width 512 and stretch 1, x 512 lands at the middle. The
// stretch is taken about u_xcenter, so a point at that x stays where it is.
#define PSX_GL_POSITION                                                      \
    "    float xb = (a_pos.x - u_xcenter) * u_xscale + u_xcenter;\n"         \
    "    gl_Position = vec4((xb + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"

// Attribute locations 0 and 1 match the attrib calls for flat_vao. The position text is shared
// with kTexVs, so flat and textured triangles with the same corners cover the same pixels.
const char *const kFlatVs = "#version 330\n"
                            "layout(location = 0) in vec2 a_pos;\n"
                            "layout(location = 1) in vec4 a_col;\n" PSX_GL_POSITION_UNIFORMS
                            "noperspective out vec4 v_col;\n"
                            "void main() {\n" PSX_GL_POSITION "    v_col = a_col;\n"
                            "}\n";

const char *const kFlatFs = R"(#version 330
noperspective in vec4 v_col;
out vec4 o_col;
void main() { o_col = v_col; }
)";

// Fails to compile on purpose; psx_gl_init picks it when g_psx_gl_fault_shader is set.
const char *const kBrokenFs = "#version 330\nvoid main() { this is not glsl }\n";

// Page, palette, depth and limits are flat, so they must be equal in all three vertices of a
// triangle. Adding one half before the conversion absorbs float error, so a value of 63.9999 still
// gives 64. The limits use floor because int() alone would round negative values towards zero.
const char *const kTexVs = "#version 330\n"
                           "layout(location = 0) in vec2 a_pos;\n"
                           "layout(location = 1) in vec2 a_uv;\n"
                           "layout(location = 2) in vec4 a_col;\n"
                           "layout(location = 3) in vec2 a_tpage;\n"
                           "layout(location = 4) in vec2 a_clut;\n"
                           "layout(location = 5) in float a_depth;\n"
                           "layout(location = 6) in float a_raw;\n"
                           "layout(location = 7) in vec4 a_limits;\n" PSX_GL_POSITION_UNIFORMS
                           "noperspective out vec2 v_uv;\n"
                           "noperspective out vec4 v_col;\n"
                           "flat out ivec2 v_tpage;\n"
                           "flat out ivec2 v_clut;\n"
                           "flat out int v_depth;\n"
                           "flat out int v_raw;\n"
                           "flat out ivec4 v_lim;\n"
                           "void main() {\n" PSX_GL_POSITION
                           "    v_uv = a_uv;\n"
                           "    v_col = a_col;\n"
                           "    v_tpage = ivec2(a_tpage + 0.5);\n"
                           "    v_clut = ivec2(a_clut + 0.5);\n"
                           "    v_depth = int(a_depth + 0.5);\n"
                           "    v_raw = int(a_raw + 0.5);\n"
                           "    v_lim = ivec4(floor(a_limits + 0.5));\n"
                           "}\n";

// Texture pages and palettes are decoded from the native 16-bit mirror.
const char *const kTexFs = R"(#version 330
noperspective in vec2 v_uv;
noperspective in vec4 v_col;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_lim;
uniform usampler2D u_vram;
uniform int u_semipass;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform int u_filter;
out vec4 o_col;

int vram(int x, int y) { return int(texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r); }

int texel(int u, int v) {
    u &= 255;
    v &= 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else {
        u = clamp(u, v_lim.x, v_lim.z);
        v = clamp(v, v_lim.y, v_lim.w);
    }
    if (v_depth == 0) {
        int w = vram(v_tpage.x + (u >> 2), v_tpage.y + v);
        return vram(v_clut.x + ((w >> ((u & 3) * 4)) & 15), v_clut.y);
    }
    if (v_depth == 1) {
        int w = vram(v_tpage.x + (u >> 1), v_tpage.y + v);
        return vram(v_clut.x + ((w >> ((u & 1) * 8)) & 255), v_clut.y);
    }
    return vram(v_tpage.x + u, v_tpage.y + v);
}

vec3 colour_of(int t) { return vec3(float(t & 31), float((t >> 5) & 31), float((t >> 10) & 31)) / 31.0; }

void main() {
    vec3 colour;
    bool stp;
    if (u_filter == 0) {
        int t = texel(int(floor(v_uv.x)), int(floor(v_uv.y)));
        if (t == 0) discard;
        colour = colour_of(t);
        stp = (t & 0x8000) != 0;
    } else {
        int iu = int(floor(v_uv.x)), iv = int(floor(v_uv.y));
        float fx = v_uv.x - float(iu) - 0.5, fy = v_uv.y - float(iv) - 0.5;
        int sx = fx < 0.0 ? -1 : 1, sy = fy < 0.0 ? -1 : 1;
        fx = abs(fx);
        fy = abs(fy);
        int t00 = texel(iu, iv), t10 = texel(iu + sx, iv), t01 = texel(iu, iv + sy), t11 = texel(iu + sx, iv + sy);
        float w00 = t00 == 0 ? 0.0 : (1.0 - fx) * (1.0 - fy);
        float w10 = t10 == 0 ? 0.0 : fx * (1.0 - fy);
        float w01 = t01 == 0 ? 0.0 : (1.0 - fx) * fy;
        float w11 = t11 == 0 ? 0.0 : fx * fy;
        float opacity = w00 + w10 + w01 + w11;
        if (opacity < 0.5) discard;
        colour = (colour_of(t00) * w00 + colour_of(t10) * w10 + colour_of(t01) * w01 + colour_of(t11) * w11) / opacity;
        float s = (((t00 & 0x8000) != 0 ? w00 : 0.0) + ((t10 & 0x8000) != 0 ? w10 : 0.0) +
                   ((t01 & 0x8000) != 0 ? w01 : 0.0) + ((t11 & 0x8000) != 0 ? w11 : 0.0)) / opacity;
        stp = s >= 0.5;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    // The console's modulation: 5-bit texel times 8-bit colour over 128,
    // truncated, so 128 leaves a texel as it is; the stored 8-bit value
    // then packs back to the same 5 bits.
    if (v_raw == 0) {
        vec3 c8 = floor(v_col.rgb * 255.0 + 0.5);
        colour = min(floor(colour * 31.0 * c8 / 128.0 + 0.0001), vec3(31.0)) / 31.0;
    }
    o_col = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// The same mapping as the drawing programs, without their wide-canvas terms, so it suits targets
// 1024 native pixels wide.
const char *const kCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// Copies texels by framebuffer position, not by interpolated coordinates, so no filtering can blur
// them. With a divisor of 2 and no offset, fragments 640 and 641 both read texel 320, which scales
// a native source up. The two passes separate pixels by bit 15, held in alpha, and u_maskset
// forces that bit on in what is written.
const char *const kCopyFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 o_col;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    o_col = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// One pixel per block, not averaged: the top-left one of each S x S block.
const char *const kPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 o_val;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uint r = uint(c.r * 255.0 + 0.5) >> 3, g = uint(c.g * 255.0 + 0.5) >> 3, b = uint(c.b * 255.0 + 0.5) >> 3;
    o_val = uvec4(r | (g << 5) | (b << 10) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

// Looks up every name even after a miss and reports whether all required ones were found. A
// missing optional one doesn't change the result. A context must be current, as some platforms
// return pointers that belong to it.
bool fetch_entry_points() {
    bool ok = true;
#define PSX_GL_FETCH(type, name)                                                          \
    g_gl.name = reinterpret_cast<PsxGlType<type>>(SDL_GL_GetProcAddress("gl" #name));                \
    if (!g_gl.name) ok = false;
    PSX_GL_REQUIRED(PSX_GL_FETCH)
#undef PSX_GL_FETCH
#define PSX_GL_FETCH_OPTIONAL(type, name) g_gl.name = reinterpret_cast<PsxGlType<type>>(SDL_GL_GetProcAddress("gl" #name));
    PSX_GL_OPTIONAL(PSX_GL_FETCH_OPTIONAL)
#undef PSX_GL_FETCH_OPTIONAL
    return ok;
}

// A 2D texture with nearest filtering, clamped, with storage and no data.
GLuint make_texture(GLint internal, GLsizei w, GLsizei h, GLenum format, GLenum type) {
    GLuint t = 0;
    g_gl.GenTextures(1, &t);
    g_gl.BindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete. Integer formats such as GL_R16UI also need nearest filtering.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The contents are undefined until something is drawn or uploaded; init clears the scaled VRAM
    // for that reason.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A packed format, since the mask rule needs stencil bits and psx_gl_create_fbo attaches it at the
// combined depth-stencil point. Its size must match the colour texture it is paired with.
GLuint make_depth(GLsizei w, GLsizei h) {
    GLuint rb = 0;
    g_gl.GenRenderbuffers(1, &rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

// Records one float attribute in the bound vertex array and ties it to the buffer bound to
// GL_ARRAY_BUFFER at that moment, so both must be bound first.
void attrib(GLuint index, GLint size, GLsizei stride, size_t offset) {
    g_gl.EnableVertexAttribArray(index);
    g_gl.VertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(offset));
}

void make_vertex_arrays() {
    GlPrograms &p = g_psx_gl_prog;
    g_gl.GenVertexArrays(1, &p.flat_vao);
    g_gl.GenBuffers(1, &p.flat_vbo);
    g_gl.BindVertexArray(p.flat_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.flat_vbo);
    // Locations and offsets follow the fields of GlFlatVertex: two floats of position, then the
    // colour at byte 8.
    attrib(0, 2, sizeof(GlFlatVertex), 0);
    attrib(1, 4, sizeof(GlFlatVertex), 8);

    g_gl.GenVertexArrays(1, &p.tex_vao);
    g_gl.GenBuffers(1, &p.tex_vbo);
    g_gl.BindVertexArray(p.tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.tex_vbo);
    const GLsizei ts = sizeof(GlTexVertex);
    // The eight attributes follow GlTexVertex in order, and each offset is the previous one plus
    // four bytes per float. The colour at 16 has four floats, for example, so the page starts at
    // 32.
    attrib(0, 2, ts, 0);
    attrib(1, 2, ts, 8);
    attrib(2, 4, ts, 16);
    attrib(3, 2, ts, 32);
    attrib(4, 2, ts, 40);
    attrib(5, 1, ts, 48);
    attrib(6, 1, ts, 52);
    attrib(7, 4, ts, 56);

    g_gl.GenVertexArrays(1, &p.copy_vao);
    g_gl.GenBuffers(1, &p.copy_vbo);
    g_gl.BindVertexArray(p.copy_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.copy_vbo);
    // Bare x, y pairs with no gap: two floats, eight bytes.
    attrib(0, 2, 8, 0);

    // Has no attributes, but a core profile refuses to draw without a bound vertex array.
    g_gl.GenVertexArrays(1, &p.pack_vao);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Runs after g_psx_gl_scale is settled and the programs are linked, since it also sets the
// uniforms that depend on the scale. A name the linker removed gives -1, which the glUniform calls
// ignore.
void look_up_uniforms() {
    GlPrograms &p = g_psx_gl_prog;
    p.tex_vram = g_gl.GetUniformLocation(p.tex, "u_vram");
    p.tex_semipass = g_gl.GetUniformLocation(p.tex, "u_semipass");
    p.tex_twin = g_gl.GetUniformLocation(p.tex, "u_twin");
    p.tex_maskset = g_gl.GetUniformLocation(p.tex, "u_maskset");
    p.tex_filter = g_gl.GetUniformLocation(p.tex, "u_filter");
    p.copy_src = g_gl.GetUniformLocation(p.copy, "u_src");
    p.copy_stp_pass = g_gl.GetUniformLocation(p.copy, "u_stp_pass");
    p.copy_maskset = g_gl.GetUniformLocation(p.copy, "u_maskset");
    p.copy_src_div = g_gl.GetUniformLocation(p.copy, "u_src_div");
    p.copy_src_off = g_gl.GetUniformLocation(p.copy, "u_src_off");
    p.copy_shift = g_gl.GetUniformLocation(p.copy, "u_shift");
    p.pack_hr = g_gl.GetUniformLocation(p.pack, "u_hr");
    p.pack_scale = g_gl.GetUniformLocation(p.pack, "u_scale");
    const GLuint progs[2] = {p.flat, p.tex};
    // Moves each corner to just before a pixel centre. At scale 1 the shift is 0.484375, so a left
    // edge at x 10 lies at 10.484 and covers the centre 10.5, while a right edge at x 20 lies at
    // 20.484 and leaves 20.5 out. Left and top edges are thus included, right and bottom ones not.
    // At scale 2 the value is 0.234375, or 0.46875 of a scaled pixel.
    const float shift = 0.5f / (float)g_psx_gl_scale - 0.015625f;
    for (int i = 0; i < 2; i++) {
        p.xoff[i] = g_gl.GetUniformLocation(progs[i], "u_xoff");
        p.xhalf[i] = g_gl.GetUniformLocation(progs[i], "u_xhalf");
        p.xscale[i] = g_gl.GetUniformLocation(progs[i], "u_xscale");
        p.xcenter[i] = g_gl.GetUniformLocation(progs[i], "u_xcenter");
        p.shift[i] = g_gl.GetUniformLocation(progs[i], "u_shift");
        // glUniform calls act on the program in use, so each one is selected before its values are
        // set.
        g_gl.UseProgram(progs[i]);
        g_gl.Uniform1f(p.shift[i], shift);
        g_gl.Uniform1f(p.xoff[i], 0.0f);
        // Half of the 1024-pixel VRAM width. Together with offset 0 and stretch 1 this is the
        // plain VRAM view; drawing to a wide canvas needs other values.
        g_gl.Uniform1f(p.xhalf[i], 512.0f);
        g_gl.Uniform1f(p.xscale[i], 1.0f);
        g_gl.Uniform1f(p.xcenter[i], 0.0f);
    }
    g_gl.UseProgram(p.copy);
    g_gl.Uniform1f(p.copy_shift, shift);
    g_gl.UseProgram(0);
}

// Common exit for every failure after the context exists. Deleting the context also releases the
// textures, programs and framebuffers made so far, so none is deleted singly. The pointers are set
// to null, so a later psx_gl_shutdown finds nothing to free twice. It returns 0 so that callers
// can return its result directly.
int32_t fail_pipeline() {
    psx_gl_timing_stop();
    std::printf("corvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    SDL_GL_DeleteContext(g_psx_gl_context);
    g_psx_gl_context = nullptr;
    std::free(g_psx_gl_conv_buf);
    g_psx_gl_conv_buf = nullptr;
    g_psx_gl_active = 0;
    return 0;
}

void apply_swap_interval() {
    // A negative interval asks for adaptive sync, which not every driver has. If it is refused,
    // plain vertical sync is used and remembered. A refused 0 or 1 is left as it is.
    if (SDL_GL_SetSwapInterval(g_psx_gl_swap_interval) != 0 && g_psx_gl_swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        g_psx_gl_swap_interval = 1;
    }
}

}  // namespace

extern "C" {

// Returns the shader name, or 0 after printing the driver's log. The log buffer holds 1024 bytes
// with the terminator, so longer messages are cut.
uint32_t psx_gl_compile_shader(uint32_t stage, const char *source) {
    const GLuint sh = g_gl.CreateShader(stage);
    g_gl.ShaderSource(sh, 1, &source, nullptr);
    g_gl.CompileShader(sh);
    GLint ok = 0;
    g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        g_gl.GetShaderInfoLog(sh, sizeof(log), nullptr, log);
        std::printf("corvane: GL shader compile failed: %s\n", log);
        std::fflush(stdout);
        g_gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

// Compiles both stages and links them; 0 means failure, with the reason printed. The caller owns
// the program that is returned.
uint32_t psx_gl_link_program(const char *vertex_source, const char *fragment_source) {
    const GLuint vs = psx_gl_compile_shader(GL_VERTEX_SHADER, vertex_source);
    if (!vs) return 0;
    const GLuint fs = psx_gl_compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    if (!fs) {
        // The vertex shader has already compiled and would otherwise stay behind.
        g_gl.DeleteShader(vs);
        return 0;
    }
    const GLuint prog = g_gl.CreateProgram();
    g_gl.AttachShader(prog, vs);
    g_gl.AttachShader(prog, fs);
    g_gl.LinkProgram(prog);
    // An attached shader is only marked here and goes away together with its program, so deleting
    // before the link status is read does no harm.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint ok = 0;
    g_gl.GetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        g_gl.GetProgramInfoLog(prog, sizeof(log), nullptr, log);
        std::printf("corvane: GL program link failed: %s\n", log);
        std::fflush(stdout);
        return 0;
    }
    return prog;
}

// Makes a framebuffer around an existing texture and, if renderbuffer isn't 0, a depth-stencil
// buffer. *out holds a name even when the result is 0, so a caller that carries on has to delete
// it, as psx_gl_wide_fbo_for does. Framebuffer 0 is bound on return.
int32_t psx_gl_create_fbo(uint32_t *out, uint32_t texture, uint32_t renderbuffer) {
    g_gl.GenFramebuffers(1, out);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, *out);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (renderbuffer)
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    // Completeness is tested while the framebuffer is still bound, because the check looks at the
    // current binding.
    const GLenum status = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("corvane: GL FBO incomplete (0x%X)\n", (unsigned)status);
    std::fflush(stdout);
    return 0;
}

// Builds the whole renderer on the calling thread, where the context stays current. It returns 1
// when ready and 0 on failure, in which case no context is left and the caller can use the
// software renderer. A null window fails in the same way as a refused context.
int32_t psx_gl_init(SDL_Window *window) {
    g_psx_gl_window = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    g_psx_gl_context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!g_psx_gl_context) {
        std::printf("corvane: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        std::fflush(stdout);
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, g_psx_gl_context) != 0) {
        std::printf("corvane: MakeCurrent failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        SDL_GL_DeleteContext(g_psx_gl_context);
        g_psx_gl_context = nullptr;
        return 0;
    }
    apply_swap_interval();
    // The version string comes before the other entry points: glGetString
    // is fetched on its own for the log line.
    auto get_string = reinterpret_cast<const GLubyte *(APIENTRY *)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    auto disable = reinterpret_cast<void(APIENTRY *)(GLenum)>(SDL_GL_GetProcAddress("glDisable"));
    // Culling is turned off because triangles arrive in either winding and both have to be drawn.
    if (disable) {
        disable(GL_DEPTH_TEST);
        disable(GL_CULL_FACE);
    }
    const GLubyte *version = get_string ? get_string(GL_VERSION) : nullptr;
    std::printf("corvane: OpenGL context created (%s)\n", version ? reinterpret_cast<const char *>(version) : "?");
    std::fflush(stdout);

    if (!fetch_entry_points()) return fail_pipeline();
    GlPrograms &p = g_psx_gl_prog;
    p = GlPrograms{};
    // Storage of one pixel is a placeholder. The recorded size of 0 makes the first CPU frame
    // allocate the real one.
    g_psx_gl_frame_tex = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    g_psx_gl_frame_w = g_psx_gl_frame_h = 0;
    p.present = psx_gl_link_program(kIndexTriangleVs, kPresentFs);
    if (!p.present) return fail_pipeline();
    g_gl.GenVertexArrays(1, &p.present_vao);
    p.present_tex = g_gl.GetUniformLocation(p.present, "u_tex");

    // The requested scale is fixed here for the life of this context; textures, framebuffers and
    // the shift uniform below all depend on it.
    g_psx_gl_scale = g_psx_gl_scale_requested;
    const GLsizei S = g_psx_gl_scale;

    p.flat = psx_gl_link_program(kFlatVs, g_psx_gl_fault_shader ? kBrokenFs : kFlatFs);
    if (!p.flat) return fail_pipeline();
    p.tex = psx_gl_link_program(kTexVs, kTexFs);
    if (!p.tex) return fail_pipeline();
    p.copy = psx_gl_link_program(kCopyVs, kCopyFs);
    if (!p.copy) return fail_pipeline();
    p.pack = psx_gl_link_program(kIndexTriangleVs, kPackFs);
    if (!p.pack) return fail_pipeline();

    // Four bytes for each of the 1024 x 512 native pixels, 2 MiB in all, whatever the scale.
    g_psx_gl_conv_buf = static_cast<uint8_t *>(std::malloc((size_t)1024 * 512 * 4));
    if (!g_psx_gl_conv_buf) return fail_pipeline();

    // At scale 4 this is 4096 x 2048, or 32 MiB, and the copy texture is as large again.
    g_psx_gl_vram_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    g_psx_gl_copy_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    // Uploads stay at native size, and the copy program's divisor does the enlarging.
    g_psx_gl_upload_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    g_psx_gl_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    g_psx_gl_vram_depth = make_depth(1024 * S, 512 * S);
    // Of the three, only this framebuffer gets a stencil, since the mask rule applies to drawing
    // into VRAM.
    if (!psx_gl_create_fbo(&g_psx_gl_vram_fbo, g_psx_gl_vram_tex, g_psx_gl_vram_depth)) return fail_pipeline();
    if (!psx_gl_create_fbo(&g_psx_gl_raw_fbo, g_psx_gl_raw_tex, 0)) return fail_pipeline();
    if (!psx_gl_create_fbo(&g_psx_gl_copy_fbo, g_psx_gl_copy_tex, 0)) return fail_pipeline();

    look_up_uniforms();
    make_vertex_arrays();

    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_vram_fbo);
    // Scissor box and stencil mask both limit glClear, so they are opened first to clear the whole
    // surface.
    g_gl.Disable(GL_SCISSOR_TEST);
    // Alpha 0 as well, so that every pixel starts with its mask bit clear, in agreement with the
    // stencil value 0.
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

    // Coherence start: the first GPU use uploads the whole CPU VRAM.
    g_psx_gl_pack_box.valid = 0;
    // Emptied before psx_gl_add_dirty_rect below, or the reset would throw away the request for
    // the first upload.
    g_psx_gl_dirty_count = 0;
    g_psx_gl_gpu_dirty = 0;
    psx_gl_reset_batch();
    // Names from an earlier context mean nothing in this one, so the slots are forgotten and not
    // deleted.
    for (GlWideSlot &s : g_psx_gl_wide_slots) s = GlWideSlot{0, 0, 0, -1};
    g_psx_gl_wide_width = g_psx_gl_wide_margin = g_psx_gl_wide_base = 0;
    g_psx_gl_wide_cur = 0;
    g_psx_gl_active = 1;
    // Inclusive corners covering all 1024 x 512 pixels.
    psx_gl_add_dirty_rect(0, 0, 1023, 511);

    // All four query functions are needed before timing starts. QueryCounter isn't tested, because
    // psx_gl_timing_setup checks it and can do without.
    if (g_gl.GenQueries && g_gl.BeginQuery && g_gl.EndQuery && g_gl.GetQueryObjectui64v) psx_gl_timing_setup();

    std::printf("corvane: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                (int)S);
    std::fflush(stdout);
    return 1;
}

void psx_gl_shutdown(void) {
    if (g_psx_gl_context) {
        // If the GPU holds drawing the CPU copy lacks, it is fetched now, while the context still
        // exists; afterwards those pixels would be lost.
        if (g_psx_gl_active && g_psx_gl_gpu_dirty) psx_gl_readback();
        SDL_GL_DeleteContext(g_psx_gl_context);
        g_psx_gl_context = nullptr;
    }
    // Stopped so that later timestamp calls don't use query names that went with the context.
    // Calling shut-down twice is harmless, as the context and buffer are null by then.
    psx_gl_timing_stop();
    std::free(g_psx_gl_conv_buf);
    g_psx_gl_conv_buf = nullptr;
    g_psx_gl_active = 0;
}

// Stores the interval first, so a call made before start-up takes effect when psx_gl_init applies
// it.
void psx_gl_set_swap_interval(int32_t interval) {
    g_psx_gl_swap_interval = interval;
    if (!g_psx_gl_context) return;
    apply_swap_interval();
}

// Finds the canvas for a display x, or creates it in a free slot. It returns 0 if wide canvases
// are off, all four slots are taken or the framebuffer is incomplete. Existing canvases keep their
// contents, and a new one starts black. After a creation framebuffer 0 is bound and the scissor
// test is off, so a caller has to bind its target again.
uint32_t psx_gl_wide_fbo_for(int32_t display_x) {
    if (g_psx_gl_wide_width <= 0) return 0;
    for (const GlWideSlot &s : g_psx_gl_wide_slots)
        if (s.fbo && s.key == display_x) return s.fbo;
    GlWideSlot *slot = nullptr;
    for (GlWideSlot &s : g_psx_gl_wide_slots)
        if (!s.fbo) {
            slot = &s;
            break;
        }
    // No canvas is evicted to make room; slots become free through psx_gl_delete_wide_fbos.
    if (!slot) return 0;
    g_psx_gl_counters.canvases++;
    // The height is that of the full VRAM, so both display buffers stacked at one x fit in a
    // single canvas and native y needs no adjusting.
    const GLsizei S = g_psx_gl_scale, w = g_psx_gl_wide_width * S, h = 512 * S;
    slot->tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    slot->depth = make_depth(w, h);
    if (!psx_gl_create_fbo(&slot->fbo, slot->tex, slot->depth)) {
        // psx_gl_create_fbo has already generated a name, so all three objects are released and
        // the slot is free for another try.
        g_gl.DeleteFramebuffers(1, &slot->fbo);
        g_gl.DeleteTextures(1, &slot->tex);
        g_gl.DeleteRenderbuffers(1, &slot->depth);
        *slot = GlWideSlot{0, 0, 0, -1};
        return 0;
    }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, slot->fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Set last, once the canvas is complete and cleared.
    slot->key = display_x;
    return slot->fbo;
}

// Needs the context to be current whenever a slot is in use. Each name is tested by itself, and
// resetting the slot keeps a second call from deleting it again.
void psx_gl_delete_wide_fbos(void) {
    for (GlWideSlot &s : g_psx_gl_wide_slots) {
        if (s.fbo) g_gl.DeleteFramebuffers(1, &s.fbo);
        if (s.tex) g_gl.DeleteTextures(1, &s.tex);
        if (s.depth) g_gl.DeleteRenderbuffers(1, &s.depth);
        s = GlWideSlot{0, 0, 0, -1};
    }
    // Clears the selection too, so that no deleted canvas remains the current one.
    g_psx_gl_wide_cur = 0;
}

// ---- state slots: both the GPU state and the software mirror ----

void psx_gl_init_vram(uint16_t *vram) {
    // Triangles still queued belong to the old draw area.
    if (g_psx_gl_active) psx_gl_flush_batch();
    // Keeps the pointer and not a copy, so the array must outlive its use by the renderer. The
    // software rasteriser gets the same array below.
    g_psx_gl_vram_shadow = vram;
    // The filter is a user setting and not console state, so it survives the return to the
    // defaults.
    const int32_t filter = g_psx_gl_draw.filter;
    g_psx_gl_draw = kDrawDefaults;
    g_psx_gl_draw.filter = filter;
    psx_soft_init(vram);
}

// Limits the request to 1 to 4: 0 becomes 1 and 7 becomes 4. The running scale doesn't change. The
// software rasteriser is held at 1 because it works on native VRAM.
void psx_gl_set_scale(int32_t factor) {
    g_psx_gl_scale_requested = factor <= 0 ? 1 : (factor > 4 ? 4 : factor);
    psx_soft_set_scale(1);
}
// Reports the scale in use, which differs from the last request until the renderer is started
// again.
int32_t psx_gl_get_scale(void) { return g_psx_gl_scale; }

int32_t psx_gl_set_filter(int32_t on) {
    g_psx_gl_draw.filter = on != 0;
    return psx_soft_set_filter(on);
}
int32_t psx_gl_get_filter(void) { return g_psx_gl_draw.filter; }

void psx_gl_set_semi(int32_t enabled, int32_t mode) {
    g_psx_gl_draw.semi_on = enabled;
    // Cut to two bits here, while the software rasteriser receives the mode as it was given.
    g_psx_gl_draw.semi_mode = mode & 3;
    psx_soft_set_semi(enabled, mode);
}

void psx_gl_set_mask(int32_t set, int32_t check) {
    g_psx_gl_draw.mask_set = set != 0;
    g_psx_gl_draw.mask_check = check != 0;
    psx_soft_set_mask(set, check);
}

// Unpacks four five-bit fields: mask x, mask y, offset x and offset y from the lowest bit up. The
// value 0x803 gives mask x 3 and offset x 2; in the shader's formula u 13 loses bits 3 and 4,
// leaving 5, and gains 16, giving 21.
void psx_gl_set_texture_window(uint32_t value) {
    g_psx_gl_draw.mask_x = (int32_t)(value & 31);
    g_psx_gl_draw.mask_y = (int32_t)((value >> 5) & 31);
    g_psx_gl_draw.offset_x = (int32_t)((value >> 10) & 31);
    g_psx_gl_draw.offset_y = (int32_t)((value >> 15) & 31);
    psx_soft_set_texture_window(value);
}

// The channels are 0 to 255 with 128 as neutral, so larger values brighten a texel. A nonzero raw
// skips the modulation.
void psx_gl_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw) {
    g_psx_gl_draw.r = r;
    g_psx_gl_draw.g = g;
    g_psx_gl_draw.b = b;
    g_psx_gl_draw.raw = raw;
    psx_soft_set_texture_colour(r, g, b, raw);
}

void psx_gl_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Queued triangles were issued under the old area, so they are drawn before the new edges
    // replace it.
    if (g_psx_gl_active) psx_gl_flush_batch();
    g_psx_gl_draw.left = left;
    g_psx_gl_draw.top = top;
    g_psx_gl_draw.right = right;
    g_psx_gl_draw.bottom = bottom;
    psx_soft_set_draw_area(left, top, right, bottom);
}

// The software rasteriser is asked, not g_psx_gl_draw, so callers see the area as that side holds
// it.
void psx_gl_get_draw_area(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom) {
    psx_soft_get_draw_area(left, top, right, bottom);
}

void psx_gl_set_draw_offset(int32_t x, int32_t y) {
    // Flushes as a change of draw area does. GlDrawState has no offset field, so the software
    // rasteriser holds the value.
    if (g_psx_gl_active) psx_gl_flush_batch();
    psx_soft_set_draw_offset(x, y);
}

}  // extern "C"

namespace {

// Filled by position, so the order must match the members of RendererOps exactly. Two neighbours
// with the same signature, such as the getters for scale and filter, could change places without a
// compile error.
const RendererOps g_gl_ops = {
    "opengl",
    psx_gl_init_vram,
    psx_gl_set_scale,
    psx_gl_get_scale,
    psx_gl_set_filter,
    psx_gl_get_filter,
    psx_gl_set_semi,
    psx_gl_set_mask,
    psx_gl_set_texture_window,
    psx_gl_set_texture_colour,
    psx_gl_fill_rect,
    psx_gl_copy_rect,
    psx_gl_draw_tri_flat,
    psx_gl_draw_tri_shaded,
    psx_gl_draw_tri_textured,
    psx_gl_draw_tri_shaded_textured,
    psx_gl_draw_rect_flat,
    psx_gl_draw_rect_textured,
    psx_gl_draw_rect_textured_scaled,
    psx_gl_draw_line_flat,
    psx_gl_draw_line_shaded,
    psx_gl_read_rgba,
    psx_gl_read_rgba_scaled,
    psx_gl_write_pixel,
    psx_gl_read_pixel,
    psx_gl_write_rect,
    psx_gl_read_rect,
    psx_gl_set_draw_area,
    psx_gl_get_draw_area,
    psx_gl_set_draw_offset,
    psx_gl_wide_configure,
    psx_gl_wide_select,
    psx_gl_wide_deselect,
    psx_gl_wide_fill,
    psx_gl_wide_read_rgba,
};

}  // namespace

// Points to a constant that lives as long as the program; the caller must not free it. It can be
// fetched before psx_gl_init, and the state setters test g_psx_gl_active before they flush.
const RendererOps *psx_gl_get_ops(void) { return &g_gl_ops; }
