/* The demo's frame, called by its main thread once per frame: reads the pad
 * on port 1 and moves the sprite with the d-pad, steps the tune on SPU
 * voice 0, and draws the scene through an ordering table sent by DMA. */
#include <stdint.h>

#define IO32(a) (*(volatile uint32_t *)(a))
#define IO16(a) (*(volatile uint16_t *)(a))
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)

#define DPCR IO32(0x1F8010F0)
#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)
#define D6_MADR IO32(0x1F8010E0)
#define D6_BCR IO32(0x1F8010E4)
#define D6_CHCR IO32(0x1F8010E8)

/* DMA reads and writes RAM behind the compiler's back: no RAM access may
 * move across a transfer's start. */
#define DMA_FENCE() __asm__ volatile("" ::: "memory")

#define SCREEN_W 320
#define SCREEN_H 240
#define SPRITE 16
#define OT_LEN 4        /* slot 3 is drawn first, slot 0 last */
#define NOTE_FRAMES 12
#define TONE_BLOCK 0x1000

/* Pad buttons, active low. */
#define PAD_UP 0x0010
#define PAD_RIGHT 0x0020
#define PAD_DOWN 0x0040
#define PAD_LEFT 0x0080

uint32_t sio_xfer(uint32_t byte, uint32_t ack);
void sio_select(uint32_t ctrl);
int demo_frame(uint32_t frame);

/* The program is loaded without clearing .bss: all state lives in .data. */
static struct {
    uint32_t started;
    uint32_t tick;
    int32_t x, y;
    uint32_t used;
    uint32_t ot[OT_LEN];
    uint32_t prims[96];
} s __attribute__((section(".data"))) = {0, 0, (SCREEN_W - SPRITE) / 2, (SCREEN_H - SPRITE) / 2, 0, {1}, {1}};

/* C major: C5 E5 G5 C6 G5 E5 C5, as pitches of the block's 28-sample
 * period (pitch 0x1000 plays it at 44100 / 28 = 1575 Hz). */
static const uint16_t kNotes[] = {0x551, 0x6B2, 0x7F7, 0xAA2, 0x7F7, 0x6B2, 0x551};
#define NOTES (sizeof kNotes / sizeof kNotes[0])

static void spu_init(void) {
    IO16(0x1F801DAA) = 0xC000; /* on, not muted */
    IO16(0x1F801D80) = 0x3FFF;
    IO16(0x1F801D82) = 0x3FFF;
    /* The square-wave block through the transfer FIFO: flags 7 (it loops on
     * itself), 14 samples of +7 then 14 of -7. */
    static const uint16_t block[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x9977, 0x9999, 0x9999, 0x9999};
    IO16(0x1F801DA6) = TONE_BLOCK >> 3;
    for (int i = 0; i < 8; i++) IO16(0x1F801DA8) = block[i];
    IO16(0x1F801C00) = 0x2000;
    IO16(0x1F801C02) = 0x2000;
    IO16(0x1F801C06) = TONE_BLOCK >> 3;
    IO16(0x1F801C08) = 0x0086; /* fast attack, a decay to a middle level */
    IO16(0x1F801C0A) = 0x1FCA; /* sustain held, a short release */
}

static void gpu_init(void) {
    GP1 = 0x00000000;          /* reset */
    GP1 = 0x08000001;          /* 320 x 240, 15-bit */
    GP1 = 0x05000000;          /* display start 0, 0 */
    GP1 = 0x04000002;          /* DMA to GP0 */
    GP1 = 0x03000000;          /* display on */
    GP0 = 0xE1000400;          /* drawing to the displayed area allowed */
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | ((SCREEN_H - 1) << 10) | (SCREEN_W - 1);
    GP0 = 0xE5000000;
    DPCR |= 0x08000800;        /* channels 2 (GPU) and 6 (ordering table) */
}

/* The pad's buttons on port 1 (0xFFFF when no pad answers). */
static uint32_t read_pad(void) {
    sio_select(0x1003);
    sio_xfer(0x01, 1);
    const uint32_t id = sio_xfer(0x42, 1);
    sio_xfer(0x00, 1);
    const uint32_t lo = sio_xfer(0x00, 1);
    const uint32_t analog = id == 0x73;
    const uint32_t hi = sio_xfer(0x00, analog);
    if (analog) {
        sio_xfer(0x00, 1);
        sio_xfer(0x00, 1);
        sio_xfer(0x00, 1);
        sio_xfer(0x00, 0);
    }
    sio_select(0);
    if (id != 0x41 && id != 0x73) return 0xFFFF;
    return (lo | hi << 8) & 0xFFFF;
}

static uint32_t *prim(uint32_t slot, uint32_t words) {
    uint32_t *p = &s.prims[s.used];
    s.used += words + 1;
    p[0] = words << 24 | (s.ot[slot] & 0xFFFFFF);
    s.ot[slot] = (s.ot[slot] & 0xFF000000) | ((uint32_t)p & 0xFFFFFF);
    return p + 1;
}

static void rect(uint32_t slot, uint32_t bgr, int32_t x, int32_t y, int32_t w, int32_t h) {
    uint32_t *p = prim(slot, 3);
    p[0] = 0x60000000 | bgr;
    p[1] = (uint32_t)y << 16 | ((uint32_t)x & 0xFFFF);
    p[2] = (uint32_t)h << 16 | (uint32_t)w;
}

static void draw(uint32_t t) {
    /* The ordering table cleared by DMA 6, from its last entry down. */
    D6_MADR = (uint32_t)&s.ot[OT_LEN - 1] & 0xFFFFFF;
    D6_BCR = OT_LEN;
    DMA_FENCE();
    D6_CHCR = 0x11000002;
    DMA_FENCE();
    s.used = 0;

    /* Background: a shaded quad whose colours drift with time. */
    uint32_t *p = prim(3, 8);
    const uint32_t a = (t * 2) & 0xFF, b = 0xFF - a;
    p[0] = 0x38000000 | (a >> 2) << 16 | 0x20 << 8 | (b >> 2);
    p[1] = 0;
    p[2] = (b >> 2) << 16 | 0x30 << 8 | (a >> 2);
    p[3] = SCREEN_W;
    p[4] = 0x40 << 16 | (a >> 1) << 8 | 0x10;
    p[5] = SCREEN_H << 16;
    p[6] = 0x10 << 16 | (b >> 1) << 8 | 0x40;
    p[7] = SCREEN_H << 16 | SCREEN_W;
    /* Three bars sweeping across. */
    for (uint32_t i = 0; i < 3; i++) {
        const int32_t x = (int32_t)((t * (2 + i) + i * 107) % (SCREEN_W + 24)) - 24;
        rect(2, 0x304080 + i * 0x202000, x, 0, 24, SCREEN_H);
    }
    /* The sprite, with a dark border. */
    rect(0, 0x00E0F0, s.x + 2, s.y + 2, SPRITE - 4, SPRITE - 4);
    rect(1, 0x000000, s.x, s.y, SPRITE, SPRITE);

    /* The list from the table's last entry, by DMA 2. */
    D2_MADR = (uint32_t)&s.ot[OT_LEN - 1] & 0xFFFFFF;
    D2_BCR = 0;
    DMA_FENCE();
    D2_CHCR = 0x01000401;
    DMA_FENCE();
}

static void tune(uint32_t t) {
    const uint32_t note = t / NOTE_FRAMES;
    if (t % NOTE_FRAMES != 0 || note > NOTES) return;
    if (note == NOTES) {
        IO16(0x1F801D8C) = 1; /* key off: the release */
        return;
    }
    IO16(0x1F801C04) = kNotes[note];
    IO16(0x1F801D88) = 1;     /* key on */
}

/* Returns 1 when the d-pad moved the sprite. */
int demo_frame(uint32_t frame) {
    (void)frame;
    if (!s.started) {
        gpu_init();
        spu_init();
        s.started = 1;
    }
    const uint32_t pad = read_pad();
    int32_t dx = 0, dy = 0;
    if (!(pad & PAD_LEFT)) dx -= 2;
    if (!(pad & PAD_RIGHT)) dx += 2;
    if (!(pad & PAD_UP)) dy -= 2;
    if (!(pad & PAD_DOWN)) dy += 2;
    s.x += dx;
    s.y += dy;
    if (s.x < 0) s.x = 0;
    if (s.x > SCREEN_W - SPRITE) s.x = SCREEN_W - SPRITE;
    if (s.y < 0) s.y = 0;
    if (s.y > SCREEN_H - SPRITE) s.y = SCREEN_H - SPRITE;
    tune(s.tick);
    draw(s.tick);
    s.tick++;
    return dx != 0 || dy != 0;
}
