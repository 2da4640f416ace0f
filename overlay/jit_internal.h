// Shared between the JIT's own files: statistics updates and the selftest's
// cached state.
#pragma once

#include <cstdint>

void jit_stats_compiled(uint64_t code_bytes);
void jit_stats_declined(void);
// -1 not run, 0 failed, 1 passed.
int jit_selftest_state(void);
// The message of a successful compile (formatted when read).
void jit_log_compile_ok(uint32_t vaddr, uint32_t insns, int branches, int calls, unsigned long size);
