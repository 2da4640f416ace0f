// Sound output. The SPU advances only when it renders, so every step renders
// whether a device is open or not; only the queueing depends on the device.
#include "frontend/audio_out.h"

#include <SDL.h>

#include <cstring>

#include "devices/spu.h"
#include "frontend/host.h"

// Renders sound in steps of about 735 stereo frames and queues it through the g_psx_audio_out
// table. psx_frontend_audio_movie_mute fades the sound out and holds it silent;
// psx_frontend_audio_step counts that hold down, then resumes with a fade-in that may span several
// steps. A step renders nothing while the hold lasts or while an open device has too much queued.
// Both functions share one buffer, so kPsxAudioFade must not exceed kPsxAudioFramesMax.
int16_t g_psx_audio_buffer[kPsxAudioFramesMax][2];
double g_psx_audio_carry = 0.0;
int32_t g_psx_audio_fade_in = 0;
int32_t g_psx_audio_muted = 0;
int32_t g_psx_audio_mute_hold = 0;

namespace {
uint32_t sdl_queued_bytes(void) { return SDL_GetQueuedAudioSize(g_psx_frontend_audio_dev); }
void sdl_queue(const void *data, uint32_t bytes) { SDL_QueueAudio(g_psx_frontend_audio_dev, data, bytes); }

// Gains are single floats and products truncate toward zero.
inline int16_t scale(int16_t v, float g) { return static_cast<int16_t>(static_cast<float>(v) * g); }
}  // namespace

const AudioOutOps g_psx_sdl_audio_out = {psx_spu_render, sdl_queued_bytes, sdl_queue};
const AudioOutOps *g_psx_audio_out = &g_psx_sdl_audio_out;

void psx_frontend_audio_reset(void) {
    std::memset(g_psx_audio_buffer, 0, sizeof g_psx_audio_buffer);
    g_psx_audio_carry = 0.0;
    g_psx_audio_fade_in = 0;
    g_psx_audio_muted = 0;
    g_psx_audio_mute_hold = 0;
}

void psx_frontend_audio_movie_mute(void) {
    if (!g_psx_audio_muted) {
        const float fade = static_cast<float>(kPsxAudioFade);
        // Starts from the gain an unfinished fade-in had reached, to avoid a jump: with a quarter
        // of it left, g0 is 0.75.
        const float g0 = 1.0f - static_cast<float>(g_psx_audio_fade_in) / fade;
        const float step = g0 / fade;
        g_psx_audio_fade_in = 0;
        g_psx_audio_out->render(&g_psx_audio_buffer[0][0], kPsxAudioFade);
        float g = g0;
        for (int32_t i = 0; i < kPsxAudioFade; i++) {
            g_psx_audio_buffer[i][0] = scale(g_psx_audio_buffer[i][0], g);
            g_psx_audio_buffer[i][1] = scale(g_psx_audio_buffer[i][1], g);
            g -= step;
        }
        // The fade goes out whatever the queue holds: it is what ends the sound.
        if (g_psx_frontend_audio_dev != 0) g_psx_audio_out->queue(g_psx_audio_buffer, kPsxAudioFade * 4u);
        g_psx_audio_muted = 1;
    }
    // Renewed on every call, so repeated calls prolong the silence without a second fade.
    g_psx_audio_mute_hold = kPsxAudioMuteHold;
}

void psx_frontend_audio_step(void) {
    if (g_psx_audio_muted) {
        if (g_psx_audio_mute_hold > 0) {
            g_psx_audio_mute_hold--;
            return;
        }
        // A hold of 3 silences three steps; the fourth gets here and renders from zero gain.
        g_psx_audio_muted = 0;
        g_psx_audio_fade_in = kPsxAudioFade;
    }
    const bool device = g_psx_frontend_audio_dev != 0;
    if (device && g_psx_audio_out->queued_bytes() > kPsxAudioQueueLimit) return;
    const double x = 735.0 + g_psx_audio_carry;
    int32_t n = static_cast<int32_t>(x);
    // Only whole frames can be rendered, so the fraction waits: a carry of 0.5 gives 735 frames
    // and leaves 0.5.
    g_psx_audio_carry = x - n;
    if (n <= 0) return;
    if (n > kPsxAudioFramesMax) n = kPsxAudioFramesMax;
    g_psx_audio_out->render(&g_psx_audio_buffer[0][0], n);
    const int32_t r = g_psx_audio_fade_in;
    if (r > 0) {
        // If the fade were 1000 frames, a 735-frame step would ramp from 0 to 0.735 and leave 265
        // for the next.
        const int32_t m = r < n ? r : n;
        const float fade = static_cast<float>(kPsxAudioFade);
        float g = 1.0f - static_cast<float>(r) / fade;
        const float g_end = 1.0f - static_cast<float>(r - m) / fade;
        const float step = (g_end - g) / static_cast<float>(m);
        for (int32_t i = 0; i < m; i++) {
            g_psx_audio_buffer[i][0] = scale(g_psx_audio_buffer[i][0], g);
            g_psx_audio_buffer[i][1] = scale(g_psx_audio_buffer[i][1], g);
            g += step;
        }
        g_psx_audio_fade_in = r - m;
    }
    if (device) g_psx_audio_out->queue(g_psx_audio_buffer, static_cast<uint32_t>(n) * 4u);
}
