// Recording stand-ins for what the function-entry hook calls out to: the text
// translation's call hook, the parity trace, the bail note, the CD-ROM speed
// switch and the boot-state capture. A test compiles this file in and links
// with --allow-multiple-definition: its objects come before the runtime
// archive, so these definitions win while the rest of each component stays.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/psx_core.h"

namespace entryfakes {

struct Call {
    std::string fn;
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    bool operator==(const Call &o) const {
        return fn == o.fn && a == o.a && b == o.b && c == o.c && d == o.d && e == o.e;
    }
};
std::ostream &operator<<(std::ostream &os, const Call &c);

// Every recorded call, in order:
//   "xlate"       a = address
//   "parity"      a = kind, b = pc, c = ra, d = sp, e = target
//   "hot_pair"    a = function, b = sp, c = target, d = ra
//   "cdrom_speed" a = 1 when page 0x10000 no longer had to be interpreted
//   "boot_state"  a = the context's ra (the context as it is at the entry)
std::vector<Call> &calls();
void reset();

// psx_parity_armed answers this.
extern int32_t parity_armed;
// What the parity record read through its reader at parity_probe_address.
extern uint32_t parity_probe_address;
extern uint32_t parity_probe_value;
// Context handed to the capture and the parity record.
extern CpuContext *last_ctx;
// Called by the translation hook, to change the context as a string patch
// would.
extern void (*on_xlate)(CpuContext *ctx, uint32_t address);

}  // namespace entryfakes
