/* Snapshot files ("BXSP" version 2), the twelve save-state slots and the
 * one-shot boot-state capture. */
#ifndef CORVANE_FRONTEND_SNAPSHOT_H
#define CORVANE_FRONTEND_SNAPSHOT_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SNAPSHOT_MAGIC 0x50535842u
#define PSX_SNAPSHOT_VERSION 2u
#define PSX_SNAPSHOT_CODEGEN_HASH 0x0F5548CFu
#define PSX_SNAPSHOT_ABI 10u
#define PSX_SNAPSHOT_CODEGEN_VERSION 4u
#define PSX_SNAPSHOT_SECTIONS 15u
/* The MDEC's section, the last; a file without it loads with the MDEC reset. */
#define PSX_SNAPSHOT_TAG_MDEC 15u
#define PSX_SNAPSHOT_MAX_PAYLOAD 67108864ull

typedef struct BxspHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t identity1;
    uint32_t identity2;
    uint32_t codegen_hash;
    uint32_t abi;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t reserved;
} BxspHeader;

typedef struct BxspSection {
    uint32_t tag;
    uint32_t zero;
    uint64_t size;
} BxspSection;

/* A snapshot image being assembled in memory; it reaches the disk whole
 * through the atomic writer. */
typedef struct SnapshotBuffer {
    uint8_t *data;
    uint64_t size;
    uint64_t cap;
    int32_t failed;
} SnapshotBuffer;

typedef uint32_t (*SnapshotSizeFn)(void);
typedef void (*SnapshotSaveFn)(uint8_t *dst);

/* 1 on success; on failure the previous file at path is untouched. */
int32_t psx_snapshot_save(const CpuContext *ctx, uint32_t identity1, uint32_t identity2, const char *path);
/* 1 when a complete, matching snapshot replaced the machine; otherwise 0 and
 * nothing in the machine changed. */
int32_t psx_snapshot_load(const char *path, uint32_t identity1, uint32_t identity2, CpuContext *ctx);
/* Appends one section; 0 when the buffer could not grow. */
int32_t psx_snapshot_write_section(SnapshotBuffer *out, uint32_t tag, const void *payload, uint64_t size);
int32_t psx_snapshot_write_device_section(SnapshotBuffer *out, uint32_t tag, SnapshotSizeFn size_fn,
                                          SnapshotSaveFn save_fn);
/* The whole image a save would write, for ctx (the caller frees data). */
int32_t psx_snapshot_build(const CpuContext *ctx, uint32_t identity1, uint32_t identity2, SnapshotBuffer *out);
void psx_snapshot_buffer_free(SnapshotBuffer *buf);

void psx_snapshot_configure_slots(const char *directory, uint32_t identity1, uint32_t identity2);
void psx_snapshot_request_save(int32_t slot);
void psx_snapshot_request_load(int32_t slot);
/* The interrupt service's safe point outside guest exception handlers: a
 * requested slot save or load happens here (a load does not return). */
void psx_snapshot_service(CpuContext *ctx, uint32_t pc);
/* Nonzero while a slot save or load waits for the service. */
int32_t psx_snapshot_requested(void);
/* Slot file name into out; 0 when it does not fit or nothing is configured. */
int32_t psx_snapshot_slot_path(int32_t slot, char *out, uint32_t cap);
void psx_snapshot_set_boot_state_path(const char *path, uint32_t identity1, uint32_t identity2);
/* Writes the armed boot-state file from ctx, then disarms; nothing when no
 * capture is armed. */
void psx_snapshot_capture_boot_state(CpuContext *ctx);
/* Back to unconfigured, nothing pending, nothing armed. */
void psx_snapshot_reset_slots(void);

#ifdef __cplusplus
}
#endif

#endif
