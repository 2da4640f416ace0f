/* In-game text translation: the hooks the runtime calls, the tables' entry
 * points and the debug command. The tables themselves (C++ containers) are
 * in xlate/xlate_state.h. */
#ifndef CORVANE_XLATE_XLATE_H
#define CORVANE_XLATE_XLATE_H

#include <stddef.h>
#include <stdint.h>

#include "core/mem.h"
#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One-byte flags, read and written with __atomic builtins. apply: strings
 * are replaced and patches written (only the loader stores it, release).
 * capture_on: unknown Japanese strings are recorded (1 unless
 * PSX_XLATE_CAPTURE starts with "0"). */
extern uint8_t g_psx_xlate_apply;
extern uint8_t g_psx_xlate_capture_on;
/* apply | capture_on, kept beside them so paths that enter a guest function
 * without the entry hook (direct calls) test one byte. */
extern uint8_t g_psx_xlate_live;

static inline int psx_xlate_live(void) { return __atomic_load_n(&g_psx_xlate_live, __ATOMIC_RELAXED) != 0; }

/* Called after every completed CPU-to-VRAM upload with its rectangle
 * (w 1..1024, h 1..512); applies the VRAM patches inside it and returns how
 * many were applied. */
int32_t psx_xlate_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
/* The VRAM patch pass; forced, every patch is tried wherever it lies. The
 * caller holds the translation lock. */
int32_t psx_xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, int force);

/* Called first at every guest function entry (the dispatcher's hook and
 * direct calls alike): may point a0..a3 at translated copies of the guest
 * strings they point at, and records untranslated Japanese strings. */
void psx_xlate_on_call(CpuContext *ctx, uint32_t address);

/* Calls made (relaxed loads and stores: only the emulation thread writes). */
extern uint64_t g_psx_xlate_calls;
/* 1 for a byte that can start text (0x20-0x7E, 0x81-0x9F, 0xA1-0xFC). */
extern const uint8_t g_psx_xlate_start[256];
/* The rest of a call whose count n is due for the RAM passes, or one of
 * whose argument registers may point at text. */
void psx_xlate_call_rest(CpuContext *ctx, uint32_t address, uint64_t n);

/* psx_xlate_on_call with its common case inline, for the paths that enter a
 * guest function without the entry hook: it runs at nearly every call, and
 * nearly every call passes no text. */
/* Whether a register's value points at a byte that can start text: only
 * addresses in RAM or its mirrors are looked at (as psx_xlate_call_rest
 * does), so values that are not addresses (counts, hashes) read no RAM,
 * where their bytes would be cache misses. */
static inline uint32_t psx_xlate_arg_starts(const uint8_t *ram, const uint8_t *start, uint32_t v) {
    return (v & 0x1F800000u) ? 0u : start[ram[v & 0x1FFFFFu]];
}

/* Whether call n (counted) needs psx_xlate_call_rest. */
static inline int psx_xlate_call_due(const CpuContext *ctx, uint64_t n) {
    const uint8_t *ram = g_psx_ram, *start = g_psx_xlate_start;
    // Both bases in registers for the four lookups, not formed again for each.
    __asm__("" : "+r"(ram), "+r"(start));
    const uint32_t any = psx_xlate_arg_starts(ram, start, ctx->gpr[4]) | psx_xlate_arg_starts(ram, start, ctx->gpr[5]) |
                         psx_xlate_arg_starts(ram, start, ctx->gpr[6]) | psx_xlate_arg_starts(ram, start, ctx->gpr[7]);
    return any != 0 || (n & 511) == 0;
}

/* Returns 0 when it ran psx_xlate_call_rest (which may change anything),
 * 1 when it only counted the call. */
static inline int psx_xlate_enter(CpuContext *ctx, uint32_t address) {
    if (!psx_xlate_live()) return 1;
    const uint64_t n = __atomic_load_n(&g_psx_xlate_calls, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_calls, n + 1, __ATOMIC_RELAXED);
    if (__builtin_expect(psx_xlate_call_due(ctx, n), 0)) {
        psx_xlate_call_rest(ctx, address, n);
        return 0;
    }
    return 1;
}

/* Start-up: PSX_LANG or the default language, the table folder
 * "<game_dir>/translations", PSX_XLATE_CAPTURE, then the first load. */
void psx_xlate_init(const char *base_dir, const char *language);
/* After the launcher: reloads when the effective language changes. */
void psx_xlate_set_language(const char *language);
/* The loader; the caller holds the translation lock. */
void psx_xlate_load_tables(void);

/* 64-bit FNV-1a: the key of a source string in every table. */
uint64_t psx_xlate_source_hash(const uint8_t *bytes, size_t len);

/* The RAM passes run from the call hook every 512 calls. */
void psx_xlate_glyph_pass(void);
void psx_xlate_inplace_pass(void);
void psx_xlate_sep_pass(void);

/* The "xlate" debug command: "reload", "stats" (also null), "vpatch",
 * "glyph", "todo", anything else lists every capture. Returns the
 * characters written (always valid JSON when size allows the shortest
 * reply); 0 for a null buffer or a size below 1. */
int psx_xlate_debug_command(const char *sub, char *out, int size);

/* Shift-JIS helpers, shared by the call hook and the RAM passes. */
int psx_xlate_sjis_char_class(uint8_t b);
/* Finds the string at address in RAM: out gets up to 511 bytes (the buffer
 * holds 512), *term 1 for a 0x00 end, 2 for FF FF. */
int psx_xlate_extract_guest_string(const uint8_t *ram, uint32_t address, uint8_t *out, uint32_t *len, uint32_t *term);
int psx_xlate_is_sjis_text(const uint8_t *bytes, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
