// Sound output: 735 stereo sample frames per host frame from the SPU into
// the audio device's queue, with the fades around a skipped movie.
#pragma once

#include <cstdint>

constexpr int32_t kPsxAudioFramesMax = 2048;
constexpr uint32_t kPsxAudioQueueLimit = 35280;  // bytes: 200 ms
constexpr int32_t kPsxAudioFade = 1764;          // sample frames: 40 ms
constexpr int32_t kPsxAudioMuteHold = 8;         // calls

extern int16_t g_psx_audio_buffer[kPsxAudioFramesMax][2];
extern double g_psx_audio_carry;
extern int32_t g_psx_audio_fade_in;
extern int32_t g_psx_audio_muted;
extern int32_t g_psx_audio_mute_hold;

// What the audio steps call: the SPU's renderer and the device's queue;
// tests put fakes here. The queue calls are made only with a device open.
struct AudioOutOps {
    void (*render)(int16_t *out, int32_t frames);
    uint32_t (*queued_bytes)(void);
    void (*queue)(const void *data, uint32_t bytes);
};
extern const AudioOutOps *g_psx_audio_out;
extern const AudioOutOps g_psx_sdl_audio_out;

// The per-frame audio step. Without a device the queue counts as empty and
// the samples are rendered and dropped, so the SPU keeps time headless too.
void psx_frontend_audio_step(void);
// A skipped movie frame: the first fades the sound out; every one keeps it
// silent for the next 8 calls.
void psx_frontend_audio_movie_mute(void);
// Back to the start state (tests, and a fresh run).
void psx_frontend_audio_reset(void);
