// What the CD-ROM controller tests share: the discs they run on, register
// access as the guest does it, and a small clock that steps the controller
// from event to event (as the scheduler does) while the test plays the guest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "devices/cdrom.h"
#include "tests/support/disc_kit.h"

namespace cdrom_test {

constexpr uint32_t kBase = 0x1F801800u;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kCdromLine = 1u << PSX_IRQ_CDROM;

// The kit disc and a second cue whose track 2 starts at 05:12:00 (LBA
// 23400), in a folder removed at exit.
struct Discs {
    disc_kit::KitDisc kit;
    std::string cue_0512;
    int64_t kit_sectors = 0;  // whole sectors in kit.bin
};

inline void remove_discs();
inline Discs &discs() {
    static Discs d;
    static bool made = false;
    if (!made) {
        made = true;
        const std::string dir = disc_kit::make_temp_dir();
        EXPECT_FALSE(dir.empty());
        EXPECT_TRUE(disc_kit::write_kit_disc(dir, &d.kit));
        d.cue_0512 = dir + "/late.cue";
        // 23250 data sectors: INDEX 00 05:10:00, INDEX 01 05:12:00.
        EXPECT_TRUE(disc_kit::write_text(d.cue_0512, disc_kit::two_track_cue("kit.bin", 23250)));
        d.kit_sectors = d.kit.data_sectors + disc_kit::kPregap + disc_kit::kAudioSectors;
        std::atexit(remove_discs);
    }
    return d;
}
inline void remove_discs() { disc_kit::remove_tree(discs().kit.dir); }

inline uint8_t rd(uint32_t reg) { return psx_cdrom_read8(kBase + reg); }
inline void wr(uint32_t reg, uint8_t v) { psx_cdrom_write8(kBase + reg, v); }
inline void index(uint8_t i) { wr(0, i); }
inline uint8_t status() { return rd(0); }
inline uint8_t flag() {
    index(1);
    return rd(3) & 7;
}

// Parameters, then the command byte, at index 0.
inline void send(uint8_t cmd, const std::vector<uint8_t> &params = {}) {
    index(0);
    for (uint8_t p : params) wr(2, p);
    wr(1, cmd);
}
inline void ack(uint8_t value = 0x07) {
    index(1);
    wr(3, value);
}
// Every response byte the guest can read now.
inline std::vector<uint8_t> drain() {
    std::vector<uint8_t> v;
    while (status() & 0x20) v.push_back(rd(1));
    return v;
}

// The controller's own time, stepped from event to event.
struct Clock {
    uint64_t now = 0;
    void tick(uint32_t n) {
        psx_cdrom_tick(n);
        now += n;
    }
    // Up to limit cycles, in slices that end on the controller's events;
    // stops at the first posted response. Returns false when none came.
    bool run_to_flag(uint64_t limit) {
        const uint64_t end = now + limit;
        while (now < end) {
            if (flag() != 0) return true;
            uint32_t e = psx_cdrom_cycles_to_next_event(kCdromLine);
            if (e == 0) e = 1;
            const uint64_t left = end - now;
            tick(e < left ? e : (uint32_t)left);
        }
        return flag() != 0;
    }
};

// Speeds the controller runs at: a divisor (1, 2, 4) or instant speed with
// a per-frame sector budget.
struct Speed {
    int32_t divisor;
    int32_t rate;
    const char *name;
};
inline void set_speed(const Speed &s) {
    psx_cdrom_set_configured_speed(s.divisor);
    psx_cdrom_apply_configured_speed();
    psx_cdrom_set_instant_rate(s.rate);
}

// A fresh controller on a fresh clock: interrupt state cleared, the disc
// opened (or none), region and speed set.
inline void fresh(const char *disc, const Speed &s = {1, 32, "1x"}, const char *region = "SCEE") {
    g_psx_i_stat = 0;
    psx_cdrom_reset(disc ? disc : "");
    psx_cdrom_set_region(region);
    set_speed(s);
}

inline std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(psx_cdrom_snapshot_size());
    psx_cdrom_snapshot_save(b.data());
    return b;
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

}  // namespace cdrom_test
