// What the OpenGL renderer's source files share: the entry points fetched
// from the driver, the GPU objects and the program uniforms. Emulation
// thread only.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <stdint.h>

#include "gpu/gl_renderer.h"

// Every entry point comes through SDL_GL_GetProcAddress, so no OpenGL
// library is chosen at link time.
#define PSX_GL_REQUIRED(X)                                                    \
    X(PFNGLCREATESHADERPROC, CreateShader)                                    \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                    \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                  \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                      \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                            \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                    \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                  \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                    \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                      \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                    \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                          \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                        \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                        \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                          \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                          \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                          \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                          \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                        \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                          \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                  \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                              \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                              \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                  \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                        \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                        \
    X(PFNGLBUFFERDATAPROC, BufferData)                                        \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)              \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                              \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                              \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                        \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                    \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                              \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                            \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                      \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                            \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                      \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)              \
    X(void(APIENTRY *)(GLenum), Enable)                                       \
    X(void(APIENTRY *)(GLenum), Disable)                                      \
    X(void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei), Viewport)             \
    X(void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei), Scissor)              \
    X(void(APIENTRY *)(GLbitfield), Clear)                                    \
    X(void(APIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat), ClearColor)       \
    X(void(APIENTRY *)(GLint), ClearStencil)                                  \
    X(void(APIENTRY *)(GLuint), StencilMask)                                  \
    X(void(APIENTRY *)(GLenum, GLint, GLuint), StencilFunc)                   \
    X(void(APIENTRY *)(GLenum, GLenum, GLenum), StencilOp)                    \
    X(void(APIENTRY *)(GLboolean, GLboolean, GLboolean, GLboolean), ColorMask) \
    X(void(APIENTRY *)(GLenum, GLint, GLsizei), DrawArrays)                   \
    X(void(APIENTRY *)(GLsizei, GLuint *), GenTextures)                       \
    X(void(APIENTRY *)(GLenum, GLuint), BindTexture)                          \
    X(void(APIENTRY *)(GLenum, GLenum, GLint), TexParameteri)                 \
    X(void(APIENTRY *)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *), TexImage2D) \
    X(void(APIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *),             \
      TexSubImage2D)                                                          \
    X(void(APIENTRY *)(GLsizei, const GLuint *), DeleteTextures)              \
    X(void(APIENTRY *)(GLenum, GLint), PixelStorei)                           \
    X(void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *), ReadPixels) \
    X(void(APIENTRY *)(GLenum), ReadBuffer)                                   \
    X(void(APIENTRY *)(GLfloat), LineWidth)                                   \
    X(const GLubyte *(APIENTRY *)(GLenum), GetString)                         \
    X(GLenum(APIENTRY *)(void), GetError)                                     \
    X(void(APIENTRY *)(void), Finish)

// Frame timing only; absent entry points turn it off.
#define PSX_GL_OPTIONAL(X)                                    \
    X(PFNGLGENQUERIESPROC, GenQueries)                        \
    X(PFNGLBEGINQUERYPROC, BeginQuery)                        \
    X(PFNGLENDQUERYPROC, EndQuery)                            \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)      \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter)

// Spells a function-pointer type where a declaration needs one name.
template <typename T>
using PsxGlType = T;

// Built from the same X-macro lists that fetch the pointers, so one added list entry gives both
// the field and its lookup. The entry's second argument must be the OpenGL name without its "gl"
// prefix, because the fetch puts the two together.
struct GlFns {
#define PSX_GL_FIELD(type, name) PsxGlType<type> name;
    PSX_GL_REQUIRED(PSX_GL_FIELD)
    PSX_GL_OPTIONAL(PSX_GL_FIELD)
#undef PSX_GL_FIELD
};
// Filled by fetch_entry_points during psx_gl_init. Once init has succeeded every required pointer
// is non-null, but the optional ones may still be null and have to be tested before a call.
extern GlFns g_gl;

// Vertex formats (all 32-bit floats).
struct GlFlatVertex {
    // Position, then colour from byte 8. The colour's alpha goes straight into the framebuffer,
    // where it stands for bit 15 of the VRAM pixel.
    float x, y, r, g, b, a;
};
struct GlTexVertex {
    // The position is in native VRAM pixels and the colour starts at byte 16. The fragment shader
    // turns the colour back into 0 to 255 and treats 128 as neutral.
    float x, y, u, v, r, g, b, a;
    // The page and palette origins are VRAM pixel coordinates, and depth picks the texel format: 0
    // for 4-bit, 1 for 8-bit, anything else for direct 16-bit. All travel as floats, and the
    // vertex shader rounds them back to integers. A raw value of 0 turns colour modulation on.
    float page_x, page_y, clut_x, clut_y, depth, raw;
    // Inclusive texel limits. The shader clamps to them only while both texture window masks are
    // zero.
    float u_min, v_min, u_max, v_max;
};
// Six floats of four bytes. make_vertex_arrays passes byte offsets as plain numbers, so a changed
// field order or size has to be matched there.
static_assert(sizeof(GlFlatVertex) == 24, "flat vertex layout");
// Eighteen floats of four bytes; the last attribute, the limits, starts at byte 56 and fills the
// remaining 16.
static_assert(sizeof(GlTexVertex) == 72, "textured vertex layout");

// The drawing state as the GPU path sees it. The setters in gl_renderer.cpp write it and pass the
// same values on to the software rasteriser, so that both describe the same state.
struct GlDrawState {
    int32_t filter;
    // Texture window fields, five bits each, in steps of eight texels.
    int32_t mask_x, mask_y, offset_x, offset_y;
    int32_t mask_set, mask_check;
    // Modulation colour; 128 in each channel leaves a texel unchanged.
    int32_t r, g, b, raw;
    int32_t semi_on, semi_mode;
    // Draw area with inclusive edges: the defaults 0, 0, 1023, 511 cover all of VRAM.
    int32_t left, top, right, bottom;
};
extern GlDrawState g_psx_gl_draw;

// One off-screen wide canvas with its colour texture and depth-stencil buffer. An fbo of 0 marks
// the slot as free, and the searches test that before they look at the key.
struct GlWideSlot {
    GLuint fbo, tex, depth;
    // The display x the canvas belongs to, or -1 in an empty slot.
    int32_t key;
};

// Context and objects.
extern SDL_Window *g_psx_gl_window;
// Null while there is no context; the present functions return early on that.
extern SDL_GLContext g_psx_gl_context;
// Heap block of 1024 x 512 x 4 bytes, allocated in psx_gl_init and freed at shut-down or when
// start-up fails.
extern uint8_t *g_psx_gl_conv_buf;
// The scaled VRAM as RGBA8. Alpha of one half or more stands for bit 15 of a pixel, and the
// depth-stencil buffer is there for the mask stencil.
extern GLuint g_psx_gl_vram_tex, g_psx_gl_vram_depth, g_psx_gl_vram_fbo;
// Same size as the scaled VRAM texture, but its framebuffer has no stencil.
extern GLuint g_psx_gl_copy_tex, g_psx_gl_copy_fbo;
// Native-size 16-bit unsigned integer texture, which shaders read through a usampler2D without any
// filtering or normalising.
extern GLuint g_psx_gl_raw_tex, g_psx_gl_raw_fbo;
extern GLuint g_psx_gl_upload_tex, g_psx_gl_frame_tex;
// Storage size of g_psx_gl_frame_tex as last allocated for a CPU frame. Both are 0 after init, so
// the first frame can't match and allocates its own storage.
extern int32_t g_psx_gl_frame_w, g_psx_gl_frame_h;
// Four canvases at most; psx_gl_wide_fbo_for returns 0 for a fifth display x.
extern GlWideSlot g_psx_gl_wide_slots[4];

// Programs, their vertex arrays and buffers, and uniform locations.
struct GlPrograms {
    // present and pack share one vertex shader that makes its triangle from gl_VertexID, which is
    // why neither has a vertex buffer below.
    GLuint present, flat, tex, copy, pack;
    GLuint present_vao, flat_vao, flat_vbo, tex_vao, tex_vbo, copy_vao, copy_vbo, pack_vao;
    GLint present_tex;
    // tex_semipass splits a draw by texel bit 15: 1 drops texels that have it set, 2 drops those
    // that have it clear, and 0 keeps both.
    GLint tex_vram, tex_semipass, tex_twin, tex_maskset, tex_filter;
    // The source texel is fragment / copy_src_div + copy_src_off, in whole texels of the source.
    GLint copy_src, copy_stp_pass, copy_maskset, copy_src_div, copy_src_off;
    GLint pack_hr, pack_scale;
    // Per program: the flat one at [0], the textured one at [1].
    GLint xoff[2], xhalf[2], xscale[2], xcenter[2], shift[2];
    // Same value as shift[], kept apart because the copy program has no offset or stretch
    // uniforms.
    GLint copy_shift;
};
extern GlPrograms g_psx_gl_prog;

// The pack box: GPU drawing not yet in the native mirror.
struct GlBox {
    int32_t x0, y0, x1, y1;
    // Zero means an empty box whose coordinates mean nothing; init clears this field alone.
    int32_t valid;
};
extern GlBox g_psx_gl_pack_box;
// Nonzero makes psx_gl_shutdown read the GPU's pixels back before the context goes.
extern int32_t g_psx_gl_gpu_dirty;
extern int32_t g_psx_gl_dirty_count;
// g_psx_gl_dirty_count says how many entries are in use, so it must not pass 16.
extern GlDirtyRect g_psx_gl_dirty_rects[16];

// Per-frame counters the presentation publishes.
struct GlFrameCounters {
    // Running totals. psx_gl_frame_end_stats takes the difference in draws between frames and
    // doesn't reset either of them.
    uint64_t draws, textured;
    // prims and stretches restart at every frame end, while flushes, wide_selects and canvases
    // restart there only when frame timing is on.
    uint32_t prims, flushes, wide_selects, canvases, stretches;
    double flush_ms, wide_ms;
};
extern GlFrameCounters g_psx_gl_counters;

// Internal operations shared by the renderer's files.
void psx_gl_flush_batch(void);
// The present functions call this right after psx_gl_flush_batch, so that CPU writes to VRAM reach
// the GPU before the picture is taken.
void psx_gl_upload_dirty(void);
void psx_gl_track_draw_bbox(const int32_t *x, const int32_t *y, int n);
void psx_gl_pack_pass(void);
void psx_gl_grow_pack_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Corners are inclusive: a 320-pixel area from x 0 is passed as 0 to 319.
void psx_gl_coh_add(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void psx_gl_bind_vram_fbo(int with_scissor);
// Stencil set-up for the mask rule with value 0 or 1.
void psx_gl_mask_rule(int32_t value);
void psx_gl_reset_batch(void);
// Blending, stencil and scissor off; nothing bound.
void psx_gl_leave_no_state(void);
// Binds the VRAM framebuffer (whole viewport, scissor on, blending off) and
// the copy program reading `texture` at fragment / div.
void psx_gl_use_copy_program(GLuint texture, int32_t maskset, int32_t div);
// Must be paired with psx_gl_timestamp_end. A begin that records nothing makes the matching end do
// nothing.
void psx_gl_timestamp_begin(void);
void psx_gl_timestamp_end(void);
void psx_gl_timing_setup(void);
// Frame timing off: its queries went with the context.
void psx_gl_timing_stop(void);
// Milliseconds since an earlier SDL_GetPerformanceCounter value.
double psx_gl_ms_since(uint64_t counter);
