// Driving serial port 0 through its registers, as guest code does, with the
// port's own timers stepped in slices that end on its events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/irq.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "tests/support/disc_kit.h"
#include "tests/support/guest_machine.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kMode = 0x1F801048, kCtrl = 0x1F80104A,
                   kBaud = 0x1F80104E;
// TX enable, DTR, ACK interrupt enable; bit 13 picks port 2.
constexpr uint16_t kSelect1 = 0x1003, kSelect2 = 0x3003;
constexpr uint32_t kSioLine = 1u << 7;

// Guest time as these tests count it.
inline uint64_t g_t = 0;

// Moves the port on by n cycles in slices that never pass its next event
// (each slice at most max_slice, or random in [1, bound] with a seed).
inline void advance(uint64_t n, uint32_t max_slice = 0xFFFFFFFFu, uint32_t *seed = nullptr) {
    while (n > 0) {
        uint64_t step = psx_sio_cycles_to_next_event(0xFFFFFFFFu);
        if (step > n) step = n;
        if (step > max_slice) step = max_slice;
        if (seed) {
            *seed = *seed * 1103515245u + 12345u;
            step = 1 + (*seed >> 8) % step;
        }
        psx_sio_tick((uint32_t)step);
        g_t += step;
        n -= step;
    }
}

inline void power_on() {
    test_support::reset_time_and_interrupts();
    psx_sio_reset();
    g_t = 0;
}

struct Exchange {
    std::vector<uint8_t> rx;
    std::vector<bool> ack;  // the byte raised interrupt 7
};

// One byte: written, given time to be exchanged and acknowledged, its RX
// read, the interrupt noted and acknowledged at the port and at I_STAT.
inline void byte(Exchange &x, uint8_t tx) {
    g_psx_i_stat = 0;
    psx_sio_write(kData, tx);
    advance(2400);
    x.rx.push_back((uint8_t)psx_sio_read(kData));
    x.ack.push_back((g_psx_i_stat & kSioLine) != 0);
    psx_sio_write(kCtrl, psx_sio_ctrl() | 0x10);
    g_psx_i_stat = 0;
}

// A whole selection: DTR up with select, the bytes, DTR down.
inline Exchange transfer(const std::vector<uint8_t> &tx, uint16_t select = kSelect1) {
    Exchange x;
    psx_sio_write(kCtrl, select);
    for (uint8_t b : tx) byte(x, b);
    psx_sio_write(kCtrl, 0);
    return x;
}

// Every byte acknowledged but the last.
inline std::vector<bool> acks_but_last(size_t n) {
    std::vector<bool> v(n, true);
    if (n) v.back() = false;
    return v;
}

inline std::string hex(const std::vector<uint8_t> &v) {
    std::string s;
    char b[4];
    for (uint8_t x : v) {
        snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

// A private folder removed with everything in it when the test ends.
class TempDir {
public:
    TempDir() : path_(disc_kit::make_temp_dir()) {}
    ~TempDir() {
        if (!path_.empty()) disc_kit::remove_tree(path_);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using disc_kit::read_file;

}  // namespace sio_test
