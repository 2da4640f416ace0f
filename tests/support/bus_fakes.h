// Recording stand-ins for everything the memory bus calls, so a test sees the
// exact calls (and their order) an access makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

struct Call {
    std::string fn;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Call &o) const { return fn == o.fn && a == o.a && b == o.b && c == o.c && d == o.d; }
};

// Every recorded call, in order.
std::vector<Call> &calls();
void reset();
// Calls to one function only.
std::vector<Call> calls_of(const std::string &fn);

// Values the device reads answer with (the address is recorded).
extern uint32_t sio_value, dma_value, timer_value, cdrom_value, gpu_data_value, gpu_status_value, mdec_value;
// SPU reads answer spu_base + (address & 0xFFFF), so the two halves of a split word differ.
extern uint32_t spu_base;
extern uint32_t in_handler;
extern uint32_t lockstep_replay_value;

// Called inside psx_parity_watch_write / psx_overlay_note_ram_write, to look
// at the machine in the middle of a store.
extern void (*on_parity)(uint32_t p);
extern void (*on_note_write)(uint32_t p);

}  // namespace fakes

std::ostream &operator<<(std::ostream &os, const fakes::Call &c);
