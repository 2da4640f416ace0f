/* The freeze dump's trace sections: each writes one JSON array of at most
 * cap of its ring's newest records, oldest first; "[]" when the ring does
 * not exist or is empty. */
#ifndef CORVANE_DIAGNOSTICS_TRACE_DUMP_H
#define CORVANE_DIAGNOSTICS_TRACE_DUMP_H

#include <stdint.h>

#include "diagnostics/dump_writer.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_trace_dump_wtrace_all(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_wtrace(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_frame_history(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_sio_pc(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_thread_trace(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_restore_trace(PsxDumpWriter *w, uint32_t cap);
void psx_trace_dump_fn_entry(PsxDumpWriter *w, uint32_t cap);
/* The dirty-block ring: the newest min(sequence, ring size, cap) numbers; a
 * record whose stored number is not the expected one is skipped. */
void psx_trace_dump_dirty_block(PsxDumpWriter *w, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif
