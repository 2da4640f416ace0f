#include "diagnostics/trace_dump.h"

#include "core/mixed.h"

// Nothing in this build fills these rings; the dump shows them empty.
void psx_trace_dump_wtrace_all(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_wtrace(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_frame_history(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_sio_pc(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_thread_trace(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_restore_trace(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }
void psx_trace_dump_fn_entry(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }

void psx_trace_dump_dirty_block(PsxDumpWriter *w, uint32_t cap) {
    const DirtyBlockEntry *ring = __atomic_load_n(&g_psx_dirty_block_ring, __ATOMIC_ACQUIRE);
    const uint64_t total = __atomic_load_n(&g_psx_dirty_block_seq, __ATOMIC_RELAXED);
    psx_dump_printf(w, "[");
    if (ring) {
        uint64_t n = total < PSX_DIRTY_BLOCK_RING ? total : PSX_DIRTY_BLOCK_RING;
        if (n > cap) n = cap;
        bool first = true;
        for (uint64_t seq = total - n; seq < total; ++seq) {
            // The emulation thread may be rewriting the slot: one whose number
            // is not this one belongs to another record.
            const DirtyBlockEntry &e = ring[seq & (PSX_DIRTY_BLOCK_RING - 1)];
            if (e.seq != seq) continue;
            psx_dump_printf(w,
                            "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                            "\"frame\":%u}",
                            first ? "" : ",", (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0,
                            e.t1, e.sp, e.frame);
            first = false;
        }
    }
    psx_dump_printf(w, "]");
}
