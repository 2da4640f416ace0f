// Controllable stand-ins for the timed devices the scheduler steps (serial
// port, CD-ROM, DMA), plus recorders for the watchdog hooks and the
// device-event trace, so a test sees exactly when devices tick and when
// interrupts are raised. Link the OBJECT library corvane_time_fakes.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace timefakes {

struct Tick {
    uint32_t n;        // cycles of the tick
    uint64_t cycles;   // g_psx_cycles while the device ticked
    bool operator==(const Tick &o) const { return n == o.n && cycles == o.cycles; }
};
std::ostream &operator<<(std::ostream &os, const Tick &t);

// A device with at most one pending event, optionally re-armed every period.
struct Device {
    uint32_t line = 0;                 // its interrupt line (event mask bit)
    uint64_t time = 0;                 // device cycles ticked so far
    uint64_t event_at = UINT64_MAX;    // device time of the next event
    uint64_t period = 0;               // re-arm distance after an event; 0 = once
    bool record_ticks = true;
    std::vector<Tick> ticks;
    void schedule_in(uint64_t cycles) { event_at = time + cycles; }
};

Device &sio();
Device &cdrom();
Device &dma();

struct Raise {
    uint32_t line;
    uint32_t source;
    uint64_t cycles;
    bool operator==(const Raise &o) const { return line == o.line && source == o.source && cycles == o.cycles; }
};
std::ostream &operator<<(std::ostream &os, const Raise &r);
// Every psx_devtrace_record call: each interrupt raise and each VBlank.
std::vector<Raise> &raises();
bool record_raises_enabled();
void set_record_raises(bool on);

// Cycles at each watchdog hook call; heartbeat calls counted.
std::vector<uint64_t> &starvation_checks();
std::vector<uint64_t> &pc_samples();
extern uint64_t heartbeats;

// Serial-port values VBlank reads; byte_seq_fn, when set, overrides byte_seq.
extern uint32_t byte_seq;
extern uint32_t (*byte_seq_fn)();
extern int card_busy;

void reset();

}  // namespace timefakes
