/* CD-ROM controller: the four byte registers at 0x1F801800-0x1F801803, the
 * command set with its first and second responses paced in guest cycles,
 * the read state, the trace rings and the snapshot section. */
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

/* One trace entry: what happened (kind letter, address, value, width) and
 * the controller's state at that moment. */
typedef struct CdromTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind, w;
    uint8_t index, stat, irq_enable, irq_flag;
    uint8_t param, resp_read, resp_count;
    uint8_t sector_avail;
    uint8_t request, mode;
    uint8_t pending_cmd, pending;
    uint8_t reading, read_cmd;
    uint32_t sector_pos, sector_size;
    int32_t pending_delay, read_delay;
} CdromTraceEntry;

/* One executed (kind 'C') or queued ('Q') command. */
typedef struct CdromCommandRecord {
    uint64_t seq;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind, cmd, param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3];
    uint8_t read_msf[3];
    uint8_t read_cmd, reading, pending_cmd, pending, queued_cmd, queued;
} CdromCommandRecord;

/* One sector read, with its first bytes. */
typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode;
    uint8_t xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
} CdromSectorRecord;

typedef struct CdromSectorDumpInfo {
    uint32_t available, read_pos, size;
    int32_t last_lba;
    uint32_t last_size, last_frame;
    uint8_t last_mode, last_have_raw;
    uint16_t reserved;
} CdromSectorDumpInfo;

/* Interrupt codes that replaced one still pending. No path of this
 * controller replaces a posted response, so the record stays all zero. */
typedef struct CdIrqOverwriteEvent {
    uint8_t prev_int, new_int;
    uint32_t frame;
} CdIrqOverwriteEvent;
typedef struct CdIrqOverwriteLog {
    uint32_t count;
    CdIrqOverwriteEvent first, last;
} CdIrqOverwriteLog;
extern CdIrqOverwriteLog g_psx_cd_irq_overwrite;

#define PSX_CDROM_TRACE_SIZE 65536u
#define PSX_CDROM_HISTORY_SIZE 8192u
#define PSX_CDROM_SNAPSHOT_SIZE 4891u

/* Registers. */
uint8_t psx_cdrom_read8(uint32_t address);
void psx_cdrom_write8(uint32_t address, uint8_t value);

/* Runs a command with the current parameter FIFO. */
void psx_cdrom_execute_command(uint8_t command);
/* Delivers the posted response now when it may be. */
void psx_cdrom_raise_irq(void);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_cdrom_cycles_to_next_event(uint32_t mask);
void psx_cdrom_tick(uint32_t cycles);

/* Resets the controller; with a path, opens that disc (closing the one held
 * before). A disc that fails to open leaves the lid open. */
void psx_cdrom_reset(const char *path);
/* The region get-ID answers ("SCEA" until set): up to four characters. */
void psx_cdrom_set_region(const char *region);

/* The seek target LBA (-1 before the first set-location command). */
int32_t psx_cdrom_setloc_lba(void);
/* Fills the status record (nothing for a null pointer). */
void psx_cdrom_get_status(CdromStatus *out);

/* Sector delivery: starts a read command at the seek target. */
void psx_cdrom_start_read(uint8_t command);
/* Reads and delivers the sector at a binary absolute position (LBA + 150);
 * 1 when it went to the data FIFO. */
int psx_cdrom_read_sector(int32_t minute, int32_t second, int32_t frame);
/* Decodes one XA audio sector (2352 raw bytes) into the SPU's CD-audio ring;
 * header = mode byte, file, channel, submode, coding. 1 when taken. */
int psx_cdrom_decode_xa(const uint8_t *raw, const uint8_t *header);

/* Speed settings: the configured speed (0 instant, else a divisor) becomes
 * active when the game's own executable starts; the instant rate is the
 * sectors per video frame at instant speed (clamped to 1-4096). */
void psx_cdrom_set_configured_speed(int32_t speed);
int32_t psx_cdrom_apply_configured_speed(void);
void psx_cdrom_set_instant_rate(int32_t rate);
int32_t psx_cdrom_instant_rate(void);

/* A run of sectors read with no more than 30 video frames between them;
 * ticks are host milliseconds. */
typedef struct CdromBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_tick, end_tick;
    uint32_t sectors, rate, divisor;
} CdromBurst;

/* An XA audio stream is playing. */
int psx_cdrom_xa_active(void);
/* A disc load is under way: reading, or the last burst ended within 30
 * frames; never while an XA stream plays. */
int psx_cdrom_load_active(void);
/* Copies up to max bursts, newest first; returns how many. */
int psx_cdrom_bursts_copy(CdromBurst *out, int max);
uint32_t psx_cdrom_burst_count(void);
/* Data-ready responses posted by the read loop. */
uint64_t psx_cdrom_dataready_count(void);

/* The data FIFO's DMA port. */
int psx_cdrom_dma_has_word(void);
uint32_t psx_cdrom_dma_read_word(void);
uint32_t psx_cdrom_dma_word_count(void);

/* Trace rings. Each getter hands out the ring (when the pointer is not null;
 * the ring itself is null when it could not be allocated) and returns the
 * count of records ever written; slot = count & (size - 1). */
void psx_cdrom_trace(uint8_t kind, uint32_t address, uint32_t value, uint8_t width);
void psx_cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t *params, int32_t count);
uint64_t psx_cdrom_trace_get(const CdromTraceEntry **ring);
uint64_t psx_cdrom_command_history_get(const CdromCommandRecord **ring);
uint64_t psx_cdrom_sector_history_get(const CdromSectorRecord **ring);
void psx_cdrom_trace_clear(void);
void psx_cdrom_command_history_clear(void);
void psx_cdrom_sector_history_clear(void);
/* Copies up to length bytes of the last sector from offset; returns the
 * count copied. info (may be null) gets the FIFO and last-sector summary. */
uint32_t psx_cdrom_sector_dump(uint32_t offset, uint32_t length, uint8_t *destination, CdromSectorDumpInfo *info);

/* Snapshot section: a fixed-size little-endian blob. Restore returns 0 and
 * changes nothing for a wrong size or a blob whose values the controller
 * could not run with. */
uint32_t psx_cdrom_snapshot_size(void);
void psx_cdrom_snapshot_save(uint8_t *buffer);
int psx_cdrom_snapshot_restore(const uint8_t *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
