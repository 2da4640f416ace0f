/* CD-ROM controller registers. */
#ifndef CORVANE_DEVICES_CDROM_H
#define CORVANE_DEVICES_CDROM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The controller's state as the debug port and the DMA history read it. */
typedef struct CdromStatus {
    uint64_t seq;
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_minute, seek_second, seek_frame;
    uint8_t pending_cmd, queued_cmd, queued_flag, queued_param_count;
    uint32_t has_disc, param_count, response_read, response_count;
    uint32_t sector_read_pos, sector_available, sector_size, reading;
    uint32_t read_minute, read_second, read_frame;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    uint32_t pending_active;
    int32_t pending_delay;
    uint32_t pending_phase;
    uint32_t i_stat;
    int32_t last_sector_lba;
    uint32_t last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
} CdromStatus;

uint8_t psx_cdrom_read8(uint32_t address);
void psx_cdrom_write8(uint32_t address, uint8_t value);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_cdrom_cycles_to_next_event(uint32_t mask);
void psx_cdrom_tick(uint32_t cycles);

/* The disc speed chosen in the settings replaces the boot speed (called once,
 * when the boot trigger fires). */
void psx_cdrom_apply_configured_speed(void);

/* The seek target LBA (-1 before the first set-location command). */
int32_t psx_cdrom_setloc_lba(void);
/* Fills the status record (nothing for a null pointer). */
void psx_cdrom_get_status(CdromStatus *out);

/* The data FIFO's DMA port. */
int psx_cdrom_dma_has_word(void);
uint32_t psx_cdrom_dma_read_word(void);
uint32_t psx_cdrom_dma_word_count(void);

/* Snapshot section: a restore of any other size returns 0 and changes nothing. */
uint32_t psx_cdrom_snapshot_size(void);
void psx_cdrom_snapshot_save(uint8_t *dst);
int32_t psx_cdrom_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
