/* Guest memory map and bus: RAM, scratchpad, BIOS image, I/O routing and the
 * page bookkeeping the execution tiers rely on. */
#ifndef CORVANE_CORE_MEM_H
#define CORVANE_CORE_MEM_H

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_SIZE 0x200000u
#define PSX_SCRATCHPAD_SIZE 0x400u
#define PSX_BIOS_SIZE 0x80000u
#define PSX_RAM_PAGES 512u
#define PSX_PAGE_BITMAP_WORDS 16u
#define PSX_CACHE_CONTROL_ADDR 0xFFFE0130u
#define PSX_WATCHED_WORD_ADDR 0x79D44u
#define PSX_IMASK_TRACE_SIZE 4096u

typedef struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t last_func_addr;
    uint32_t last_store_pc;
    uint8_t width_bits;
    uint8_t bit7_on;
    uint8_t bit7_off;
    uint8_t in_handler;
} ImaskTraceEntry;

typedef struct WatchedWordWrite {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    int32_t dma_channel;
    uint32_t dma_addr;
    uint32_t dma_bcr;
    uint32_t frame;
} WatchedWordWrite;

extern uint8_t g_psx_ram[PSX_RAM_SIZE];
extern uint8_t g_psx_scratchpad[PSX_SCRATCHPAD_SIZE];
extern uint8_t g_psx_bios[PSX_BIOS_SIZE];

extern uint32_t g_psx_mem_control[16];
extern uint32_t g_psx_ram_size_reg;
extern uint32_t g_psx_cache_control;
extern uint32_t g_psx_i_stat;
extern uint32_t g_psx_i_mask;

extern uint32_t *g_psx_sr_ptr;
extern uint64_t g_psx_io_cycles;
extern int32_t g_psx_io_access_cost;
extern uint64_t g_psx_vblank_ack_count;
extern int32_t g_psx_read_watch_on;
extern int32_t g_psx_mem_accessor_busy;

extern uint32_t g_psx_interp_pages[PSX_PAGE_BITMAP_WORDS];
extern uint32_t g_psx_interp_pages_gen;
extern uint32_t g_psx_page_watch_bits[PSX_PAGE_BITMAP_WORDS];
extern uint32_t g_psx_page_write_counts[PSX_RAM_PAGES];
extern uint32_t g_psx_text_guard_written[PSX_PAGE_BITMAP_WORDS];
extern uint32_t g_psx_text_guard_changed[PSX_PAGE_BITMAP_WORDS];
/* Guarded pages whose entries were last judged to run compiled with no
 * suspect page in their span; emptied whenever a page becomes suspect. */
extern uint32_t g_psx_text_guard_clean[PSX_PAGE_BITMAP_WORDS];
extern uint8_t *g_psx_text_guard_image;
extern uint32_t g_psx_text_guard_start;
extern uint32_t g_psx_text_guard_end;

/* Which bytes of the guarded text are translated code, handed over by the
 * game unit when it is loaded (null: every guarded byte counts as code).
 * Bit (i & 31) of bits[i >> 5] is set when the word at base + 4 i is an
 * instruction of a translated block. For each page from base >> 12 (pages
 * of them), spans[2 k] and spans[2 k + 1] are the first and last page the
 * functions with code on that page extend over: code entered there may run
 * in any of them. Guarded bytes outside the map are data. */
typedef struct TextCodeMap {
    uint32_t base;
    uint32_t words;
    const uint32_t *bits;
    uint32_t pages;
    const uint16_t *spans;
} TextCodeMap;
extern const TextCodeMap *g_psx_text_code_map;

/* Pages where a CPU store must take the full path: the kernel area, the
 * watched word's page, the text guard's pages and every write-watched page
 * (kept by psx_mem_text_guard_arm and psx_mem_watch_pages). Translated code
 * stores into any other RAM page itself when psx_mem_plain_access allows. */
extern uint32_t g_psx_store_slow_pages[PSX_PAGE_BITMAP_WORDS];

/* The slow-memory flag: nonzero while a trace of CPU memory accesses the bus
 * does not otherwise know about is armed (parity records, card traces, write
 * hooks); their arming sets it through psx_mem_slow_set. */
extern int32_t g_psx_mem_slow;

extern uint32_t g_psx_bios_checksum;

extern ImaskTraceEntry g_psx_imask_trace[PSX_IMASK_TRACE_SIZE];
extern uint32_t g_psx_imask_trace_next;
extern uint64_t g_psx_imask_trace_total;
extern uint64_t g_psx_imask_sio_on;
extern uint64_t g_psx_imask_sio_off;

extern WatchedWordWrite g_psx_d44_ring[32];
extern uint64_t g_psx_d44_ring_seq;

/* Raw accessors: no lockstep, no cache isolation. */
uint32_t psx_mem_read32_raw(uint32_t address);
void psx_mem_write32_raw(uint32_t address, uint32_t value);
uint32_t psx_mem_read16_raw(uint32_t address);
void psx_mem_write16_raw(uint32_t address, uint32_t value);
uint32_t psx_mem_read8_raw(uint32_t address);
void psx_mem_write8_raw(uint32_t address, uint32_t value);
/* SWL (left nonzero) and SWR through the context's accessors: in memory the
 * register's bytes merged into the aligned word; at an I/O register the
 * store the bus makes of them (the shifted register, its byte lanes). */
void psx_mem_store_partial(CpuContext *ctx, uint32_t address, uint32_t value, int left);

uint8_t *psx_mem_ram(void);
uint8_t *psx_mem_scratchpad(void);

void psx_mem_set_sr_ptr(uint32_t *sr);
uint32_t psx_mem_read_sr(void);

void psx_mem_load_bios(const char *path);
uint32_t psx_mem_bios_checksum(void);

int psx_mem_page_must_interpret(uint32_t p);
int psx_mem_page_runs_compiled(uint32_t p);

/* The page switches, PSX_FORCE_INTERP as bit 0 and PSX_SHELLWIN_INTERP as
 * bit 1, -1 while either is unread: with them off and no text guard armed,
 * whether a page runs compiled is its bit alone. */
extern int32_t g_psx_page_switches;
/* psx_mem_page_must_interpret with its common cases inline: a RAM page with
 * the switches off (its bit), or with only PSX_FORCE_INTERP on (every page
 * above 64 KiB). */
static inline int psx_mem_page_must_interpret_inline(uint32_t p) {
    if (__builtin_expect(p <= 0x1FFFFFu, 1)) {
        const int32_t sw = g_psx_page_switches;
        if (sw == 0 || (sw == 1 && p <= 0xFFFFu)) return (g_psx_interp_pages[p >> 17] >> ((p >> 12) & 31u)) & 1u;
        if (sw == 1) return 1;
    }
    return psx_mem_page_must_interpret(p);
}
static inline __attribute__((always_inline)) int psx_mem_page_runs_compiled_inline(uint32_t p) {
    if (__builtin_expect(!g_psx_text_guard_image && g_psx_page_switches == 0, 1) && p <= 0x1FFFFFu)
        return (g_psx_interp_pages[p >> 17] & (1u << ((p >> 12) & 31u))) == 0;
    // An armed guard: a page already judged clean needs no other test.
    if (p <= 0x1FFFFFu && (g_psx_text_guard_clean[p >> 17] & (1u << ((p >> 12) & 31u))) != 0 && g_psx_text_guard_image) return 1;
    return psx_mem_page_runs_compiled(p);
}
void psx_mem_mark_interp_pages(uint32_t p, uint32_t len);
void psx_mem_clear_boot_code_pages(void);

uint32_t psx_mem_interp_bitmap_words(void);
uint32_t psx_mem_interp_bitmap_word(uint32_t i);
uint32_t psx_mem_interp_bitmap_word0(void);
void psx_mem_interp_bitmap_restore(const uint32_t *words, uint32_t n);

void psx_mem_watch_pages(uint32_t p, uint32_t len);
/* Pages whose CPU stores a trace wants to see (one bit per RAM page): they
 * join g_psx_store_slow_pages until replaced; null or all zero: none. */
void psx_mem_store_trace_pages(const uint32_t *bits);
uint32_t psx_mem_watch_write_count(uint32_t p, uint32_t len);

void psx_mem_text_guard_arm(uint32_t p, uint8_t *image, uint32_t size);
void psx_mem_text_guard_update(uint32_t p, const uint8_t *bytes, uint32_t len);

void psx_mem_slow_set(int32_t bit, int32_t on);
/* While on, every RAM page is store-slow: a trace armed inside a translated
 * stretch (which read the slow-memory flag at its start) still sees the
 * stretch's next store. */
void psx_mem_store_slow_all(int32_t on);

/* Whether a stretch of translated code may read (reads) and write (writes)
 * RAM itself instead of through the context's accessors: they are the bus's,
 * and nothing the full path does beyond the access is armed (lockstep, the
 * read watch, pending option stores, cache isolation, the slow-memory flag).
 * Stores still test g_psx_store_slow_pages each. */

void psx_mem_imask_trace(uint32_t old_mask, uint32_t new_mask, uint32_t width_bits);
const ImaskTraceEntry *psx_mem_imask_trace_get(uint32_t *next_index, uint64_t *total);
uint64_t psx_mem_imask_sio_on_count(void);
uint64_t psx_mem_imask_sio_off_count(void);

#ifdef __cplusplus
}

extern "C" int32_t g_psx_lockstep_mode;
extern int32_t g_psx_options_armed;  // frontend/game_options.h

static inline int psx_mem_plain_access(const CpuContext *ctx, int reads, int writes) {
    if ((g_psx_mem_slow | g_psx_lockstep_mode) != 0) return 0;
    if (reads && (g_psx_read_watch_on != 0 || ctx->read32 != psx_mem_read32 || ctx->read16 != psx_mem_read16 ||
                  ctx->read8 != psx_mem_read8))
        return 0;
    return !writes || (g_psx_options_armed == 0 && !(g_psx_sr_ptr && (*g_psx_sr_ptr & 0x10000u)) && ctx->write32 == psx_mem_write32 &&
                       ctx->write16 == psx_mem_write16 && ctx->write8 == psx_mem_write8);
}
#endif

#endif
