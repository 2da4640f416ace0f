/* Memory-card images: two slots of 1024 128-byte frames kept in memory,
 * loaded from raw 131072-byte files and written back after every accepted
 * frame, plus the launcher's blank-card writer and card summary. */
#ifndef CORVANE_DEVICES_MEMCARD_H
#define CORVANE_DEVICES_MEMCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CARD_FRAME_SIZE 128u
#define PSX_CARD_FRAMES 1024u
#define PSX_CARD_SIZE 131072u
#define PSX_CARD_BLOCKS 15

typedef struct CardFileInfo {
    int32_t exists;
    int32_t valid;
    int32_t used;
    int32_t total;
    uint8_t used_flags[PSX_CARD_BLOCKS]; /* block 1 first */
    int64_t mtime;                        /* seconds since 1970; 0 when unknown */
    int64_t bytes_read;
} CardFileInfo;

typedef struct CardSlotConfig {
    const char *path; /* null or empty: "<directory>/card<N>.mcd" */
    int32_t enabled;
} CardSlotConfig;

/* Loads (or, when the path does not exist, creates) both cards. configs may
 * be null (both enabled, default names). Returns the number of cards present. */
int psx_card_open_slots(const char *directory, const CardSlotConfig *configs);
int psx_card_open_default(const char *directory);

int psx_card_present(int slot);
int psx_card_read_frame(int slot, uint32_t frame, uint8_t *buffer);
int psx_card_write_frame(int slot, uint32_t frame, const uint8_t *buffer);
/* Writes a dirty slot to its file; 0 when nothing is left unsaved, else -1. */
int psx_card_flush(int slot);
/* Flushes both slots; returns how many are still unsaved (each named on
 * standard error as not saved). */
int psx_card_flush_all(void);
void psx_card_format(uint8_t *image);
int psx_card_create_blank_file(const char *path);
int psx_card_inspect_file(const char *path, CardFileInfo *info);
int psx_card_get_status(int slot, const char **path, uint8_t magic[2], int32_t *present, int32_t *dirty);
int psx_card_copy_image(int slot, uint32_t offset, uint32_t length, uint8_t *destination);

#ifdef __cplusplus
}
#endif

#endif
