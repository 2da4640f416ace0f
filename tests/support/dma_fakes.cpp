/*
 * Keeps the state the DMA tests set up or inspect, and the functions that the linker's --wrap puts
 * in place of the device calls. A test queues CD words and GPUREAD answers, runs the code under
 * test, then reads the lists the sinks appended to. All of it is process-wide, so reset() belongs
 * between cases.
 */
#include "tests/support/dma_fakes.h"

#include <cstring>

namespace dmafakes {

CdFifo &cd() { static CdFifo f; return f; }
void cd_fill(uint32_t first, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) cd().words.push_back(first + i);
}
std::vector<Capture> &captures() { static std::vector<Capture> v; return v; }
std::vector<Gp0Word> &gp0() { static std::vector<Gp0Word> v; return v; }
std::deque<uint32_t> &gpuread() { static std::deque<uint32_t> v; return v; }
uint32_t gpuread_next = 0;
bool gp0_forward = false;
std::vector<uint32_t> &spu_words() { static std::vector<uint32_t> v; return v; }
std::vector<Raise> &raises() { static std::vector<Raise> v; return v; }
static uint32_t g_source = 0xFFFFFFFFu;

void reset() {
    cd() = CdFifo{};
    captures().clear();
    gp0().clear();
    gpuread().clear();
    gpuread_next = 0;
    gp0_forward = false;
    spu_words().clear();
    raises().clear();
    // A tag set without a following GP0 word would otherwise be recorded with the next case's
    // first word.
    g_source = 0xFFFFFFFFu;
}

}  // namespace dmafakes

using namespace dmafakes;

extern "C" {
void __real_psx_gpu_set_source_addr(uint32_t address);
void __real_psx_gpu_gp0_write(uint32_t word);
void __real_psx_irq_raise(uint32_t line, uint32_t source);

int __wrap_psx_cdrom_dma_has_word(void) { return !cd().words.empty(); }
uint32_t __wrap_psx_cdrom_dma_read_word(void) {
    // front() and pop_front() are undefined on an empty deque, so an empty FIFO reads as 0. Only
    // the has_word call tells that from a queued 0.
    if (cd().words.empty()) return 0;
    const uint32_t w = cd().words.front();
    cd().words.pop_front();
    return w;
}
uint32_t __wrap_psx_cdrom_dma_word_count(void) { return cd().word_count; }
int32_t __wrap_psx_cdrom_setloc_lba(void) { return cd().setloc_lba; }
void __wrap_psx_cdrom_get_status(CdromStatus *out) {
    if (out) *out = cd().status;
}

void __wrap_psx_overlay_capture_record(uint32_t address, uint32_t size, const uint8_t *source) {
    // The bytes are copied, so later writes to the source leave the capture as it was.
    captures().push_back(Capture{address, size, std::vector<uint8_t>(source, source + size)});
}

void __wrap_psx_gpu_set_source_addr(uint32_t address) {
    g_source = address;
    if (gp0_forward) __real_psx_gpu_set_source_addr(address);
}
void __wrap_psx_gpu_gp0_write(uint32_t word) {
    gp0().push_back(Gp0Word{g_source, word});
    // A tag covers one word. Tag 0x1000, then words A and B, records {0x1000, A} and {0xFFFFFFFF,
    // B}.
    g_source = 0xFFFFFFFFu;
    if (gp0_forward) __real_psx_gpu_gp0_write(word);
}
uint32_t __wrap_psx_gpu_read_data(void) {
    // The counter stands still while queued answers remain: with 7 and 8 queued and gpuread_next
    // at 0, four reads give 7, 8, 0, 1.
    if (gpuread().empty()) return gpuread_next++;
    const uint32_t w = gpuread().front();
    gpuread().pop_front();
    return w;
}

void __wrap_psx_spu_dma_write32(uint32_t word) { spu_words().push_back(word); }

void __wrap_psx_irq_raise(uint32_t line, uint32_t source) {
    raises().push_back(Raise{line, source});
    __real_psx_irq_raise(line, source);
}
}
