// Settable stand-ins for what the DMA controller talks to, bound with the
// linker's --wrap (link the OBJECT library corvane_dma_fakes): a CD-ROM data
// FIFO, the overlay capture recorder, a recording GP0 sink with a GPUREAD
// source, the SPU's DMA port and the interrupt raises (passed on to the
// interrupt controller).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "devices/cdrom.h"

namespace dmafakes {

struct CdFifo {
    std::deque<uint32_t> words;  // what the data FIFO holds
    uint32_t word_count = 512;   // the controller's words per sector
    int32_t setloc_lba = -1;
    CdromStatus status{};
};
CdFifo &cd();
// n words first, first+1, ... into the FIFO.
void cd_fill(uint32_t first, uint32_t n);

struct Capture {
    uint32_t address, size;
    std::vector<uint8_t> bytes;
};
std::vector<Capture> &captures();

// A GP0 word with the RAM address the DMA tagged it with (0xFFFFFFFF: none).
struct Gp0Word {
    uint32_t addr, word;
    bool operator==(const Gp0Word &o) const { return addr == o.addr && word == o.word; }
};
std::vector<Gp0Word> &gp0();
// GPUREAD answers these in order, then gpuread_next++ once they run out.
std::deque<uint32_t> &gpuread();
extern uint32_t gpuread_next;
// When set, GP0 words also reach the real GPU.
extern bool gp0_forward;

std::vector<uint32_t> &spu_words();

struct Raise {
    uint32_t line, detail;
    bool operator==(const Raise &o) const { return line == o.line && detail == o.detail; }
};
std::vector<Raise> &raises();

void reset();

}  // namespace dmafakes
