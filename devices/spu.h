/* SPU: the register file, sound RAM, 24 ADPCM voices with their envelopes,
 * the CD-audio ring, the mixer and its optional float mix with self-check. */
#ifndef CORVANE_DEVICES_SPU_H
#define CORVANE_DEVICES_SPU_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SPU_VOICES 24
#define PSX_SPU_RAM_BYTES 0x80000u
#define PSX_SPU_SNAPSHOT_BYTES 2740u
#define PSX_SPU_CD_RING_FRAMES 352800u
#define PSX_SPU_EVENT_RING 1048576u
/* Frames of one render call that the float path captures and mixes. */
#define PSX_SPU_SHADOW_FRAMES 2048

/* One voice's playback state; the layout is the snapshot's (little-endian). */
typedef struct SpuVoice {
    uint32_t active;       /* 1 while the voice sounds */
    uint32_t cur_addr;     /* byte address of the next ADPCM block */
    uint32_t repeat_addr;  /* byte address */
    int16_t decoded[28];   /* the current block */
    int32_t sample_idx;    /* 0-27; 28 decodes the next block first */
    uint32_t pitch_counter; /* fraction of a sample in 1/4096; at index 28 it
                               also holds the samples passed into the next block */
    int16_t hist_new, hist_old;
    uint8_t flags;         /* of the current block: 1 end, 2 repeat, 4 loop start */
    uint8_t zero0;
    uint16_t adsr_level;   /* 0-0x7FFF */
    uint32_t adsr_counter;
    uint8_t adsr_phase;    /* 0 attack, 1 decay, 2 sustain, 3 release */
    uint8_t zero1[3];
} SpuVoice;

/* Kinds of SpuEvent. */
#define PSX_SPU_EV_KEYON 1
#define PSX_SPU_EV_KEYOFF 2
#define PSX_SPU_EV_END_STOP 3
#define PSX_SPU_EV_END_LOOP 4

typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame;  /* low half of the host frame count */
    uint8_t kind;
    uint8_t v;       /* voice */
    uint16_t pitch;  /* registers of the voice when recorded */
    uint32_t addr;   /* start address (key on), repeat address (loop), else current */
    uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
} SpuEvent;

typedef struct SpuStatus {
    uint16_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r, cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
} SpuStatus;

typedef struct SpuVoiceInfo {
    uint32_t v, active;
    uint16_t vol_l, vol_r, pitch;
    uint32_t start, loop;  /* the start- and repeat-address registers, as byte addresses */
    uint16_t adsr_lo, adsr_hi;
    uint32_t cur_addr, repeat_addr;
    uint8_t flags;
    int32_t sample_idx;
    uint16_t phase;
} SpuVoiceInfo;

typedef struct SpuRegs {
    uint16_t ctrl, main_l, main_r;
    uint32_t kon, koff, pmon, non, eon, endx, active_mask; /* 24 bits each */
} SpuRegs;

/* The float path's self-check, for tests and diagnostics. */
typedef struct SpuShadowState {
    double gain;
    uint32_t engaged, calibrated;
    uint32_t good_windows, strikes, engage_threshold, degradations;
    uint32_t ratios_recorded;
    uint64_t frames_checked;
} SpuShadowState;

/* Register access from the memory bus (0x1F801C00-0x1F801DFF). */
uint16_t psx_spu_read16(uint32_t address);
void psx_spu_write16(uint32_t address, uint16_t value);
/* Starts the voices of a 24-bit mask from their start addresses. */
void psx_spu_key_on(uint32_t mask);
/* DMA channel 4's word into sound RAM at the transfer address. */
void psx_spu_dma_write32(uint32_t word);

/* CD-audio ring, filled by the CD-ROM model with interleaved stereo frames
 * at 44100 Hz; an overfull ring drops its oldest frames. */
void psx_spu_cd_audio_push(const int16_t *frames, int32_t count);
/* Empties the CD-audio ring and its totals. */
void psx_spu_cd_audio_clear(void);

/* Everything to zero: sound RAM, registers, voices, rings, statistics, and
 * the float path's self-check. */
void psx_spu_reset(void);

/* count interleaved stereo frames (left, right) at 44100 Hz; nothing for a
 * null buffer or a count of 0 or less. */
void psx_spu_render(int16_t *out, int32_t count);

/* The float path: set from the configuration (spu_hq); PSX_AUDIO_SHADOW
 * overrides it. */
void psx_spu_set_hq(int32_t on);
bool psx_spu_shadow_enabled(void);
/* Mixes the frames captured by the render call that wrote out in floating
 * point, judges them against out and replaces out while engaged. */
void psx_spu_shadow_mix(int16_t *out, int32_t count);
/* One frame for the self-check: the canonical and the float pair as
 * fractions of full scale. Returns 1 while the float output is engaged. */
int32_t psx_spu_shadow_check(float canon_l, float canon_r, float shadow_l, float shadow_r);
void psx_spu_shadow_get_state(SpuShadowState *out);

/* Status records; a null record is ignored, a voice outside 0-23 leaves
 * the record cleared. */
void psx_spu_get_status(SpuStatus *out);
void psx_spu_get_voice(int32_t voice, SpuVoiceInfo *out);
void psx_spu_get_regs(SpuRegs *out);

/* Event ring. */
void psx_spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr);
uint64_t psx_spu_event_count(void);
/* The newest min(count, total, ring) events, oldest of them first. */
uint32_t psx_spu_events_copy(SpuEvent *out, uint32_t count);
void psx_spu_events_reset(void);

/* Snapshot sections: the state blob and sound RAM. */
uint32_t psx_spu_snapshot_size(void);
void psx_spu_snapshot_save(uint8_t *dst);
/* 1 when restored; 0 and nothing changed for a wrong size or a blob whose
 * values would reach outside sound RAM or the decoded block. */
int32_t psx_spu_snapshot_restore(const uint8_t *src, uint32_t size);
uint8_t *psx_spu_ram(void);
uint32_t psx_spu_ram_size(void);

#ifdef __cplusplus
}
#endif

#endif
