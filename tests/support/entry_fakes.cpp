/*
 * Defines the functions the entry hook calls so that each appends its name and arguments to one
 * shared list, which lets a test check both the values and the order across components. Arguments
 * a call doesn't have stay 0 in its entry. The settable answers, the callback and the list are
 * globals that last until reset().
 */
#include "tests/support/entry_fakes.h"

#include "core/mem.h"
#include "core/threads.h"
#include "devices/cdrom.h"
#include "diagnostics/parity.h"
#include "frontend/snapshot.h"
#include "xlate/xlate.h"

namespace entryfakes {

int32_t parity_armed = 0;
uint32_t parity_probe_address = 0;
uint32_t parity_probe_value = 0;
CpuContext *last_ctx = nullptr;
void (*on_xlate)(CpuContext *ctx, uint32_t address) = nullptr;

std::vector<Call> &calls() {
    static std::vector<Call> v;
    return v;
}

void reset() {
    calls().clear();
    parity_armed = 0;
    parity_probe_address = 0;
    parity_probe_value = 0;
    last_ctx = nullptr;
    on_xlate = nullptr;
}

std::ostream &operator<<(std::ostream &os, const Call &c) {
    // std::hex sticks to the stream, so std::dec follows to keep later output decimal.
    return os << c.fn << std::hex << "(0x" << c.a << ", 0x" << c.b << ", 0x" << c.c << ", 0x" << c.d << ", 0x"
              << c.e << ")" << std::dec;
}

}  // namespace entryfakes

using namespace entryfakes;

extern "C" {

void psx_xlate_on_call(CpuContext *ctx, uint32_t address) {
    calls().push_back({"xlate", address});
    // Runs after the entry is recorded and before the hook returns, so calls made later see
    // whatever it changed in the context.
    if (on_xlate) on_xlate(ctx, address);
}

int32_t psx_parity_armed(void) { return parity_armed; }

void psx_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn reader,
                       CpuContext *ctx) {
    calls().push_back({"parity", kind, pc, ra, sp, target});
    last_ctx = ctx;
    // The reader runs during the call, so the value is the one seen at that moment. 0xDEADDEAD
    // marks a null reader.
    parity_probe_value = reader ? reader(ctx, parity_probe_address) : 0xDEADDEADu;
}

void psx_thread_hot_pair_note(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra) {
    calls().push_back({"hot_pair", function, sp, target, ra});
}

int32_t psx_cdrom_apply_configured_speed(void) {
    // The page state is sampled at the time of the call, which shows whether the page was released
    // before the speed switch.
    calls().push_back({"cdrom_speed", psx_mem_page_must_interpret(0x10000) ? 0u : 1u});
    return 1;
}

void psx_snapshot_capture_boot_state(CpuContext *ctx) {
    last_ctx = ctx;
    // gpr[31] is the MIPS return address register; a null context is recorded as 0.
    calls().push_back({"boot_state", ctx ? ctx->gpr[31] : 0u});
}

}  // extern "C"
