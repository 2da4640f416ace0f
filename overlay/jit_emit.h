// The JIT translator's parts: instruction classification, the register
// cache over the host's callee-saved registers, and the per-compile
// translator state. One JitTranslator per compile: nothing here is shared
// between compiles, so any number may run at once.
#pragma once

#include <cstdint>

// Control-transfer kinds of psx_jit_classify_insn.
enum : int {
    kJitPlain = 0,
    kJitJrRa = 1,
    kJitBranch = 2,
    kJitJump = 3,
    kJitCall = 4,
    kJitJrOther = 5,
    kJitBadRegimm = 6,
};

// Cache slots: host r12-r15. System V keeps six callee-saved registers; rbx
// holds the context and rbp stays the frame pointer, so stack walks pass JIT
// frames.
constexpr int kJitCacheSlots = 4;

struct JitRegCacheSlot {
    int32_t guest;   // 1..31, or -1 when free
    int32_t dirty;   // the host register holds a value not stored yet
    int32_t pinned;  // used by the instruction being emitted
    uint32_t stamp;  // the use counter at the last use or definition
};

struct JitRegCache {
    JitRegCacheSlot slot[kJitCacheSlots];
    int n;
    uint32_t counter;
    void *emitter;            // the assembler; null: the allocator alone (no code)
    uint32_t stores;          // victim stores made (the allocator alone counts them)
    int32_t last_stored;      // guest register of the last victim stored
    int8_t where[32];         // slot holding each guest register, -1 none
    int used;                 // slots in use: always the first ones (only emptying frees)
};

void psx_jit_reg_init(JitRegCache *c, int n, void *emitter);
// The slot for guest register g (see the source for the victim rule).
int psx_jit_reg_alloc(JitRegCache *c, int g);
// The slot holding g, loaded from the context when newly allocated; pinned.
int psx_jit_reg_use(JitRegCache *c, int g);
// The slot for g's new value (not loaded); dirty and pinned.
int psx_jit_reg_def(JitRegCache *c, int g);
void psx_jit_reg_writeback(JitRegCache *c);
void psx_jit_reg_empty(JitRegCache *c);
void psx_jit_reg_unpin(JitRegCache *c);

// Control-transfer kind of word at byte offset off of a function starting
// at physical address start; *target the branch/jump target's byte offset.
int psx_jit_classify_insn(uint32_t word, uint32_t off, uint32_t start, int32_t *target);

struct JitTranslator;
// Emits one non-transfer instruction: 0 emitted, 1 JR RA, 2 declined.
int psx_jit_emit_insn(JitTranslator *t, uint32_t word, int site_kind, int site_amount);
