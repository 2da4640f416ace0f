// Guest address forms of the two units. The BIOS regions mirror what the
// runtime's dispatcher hard-codes: ROM code runs in place, the kernel's ROM
// copy 0xBFC10000-0xBFC17FFF runs at RAM 0x500, the shell's ROM copy
// 0xBFC18000-0xBFC42FFF at 0x80030000.
#include <cstring>

#include "recompiler/translate.h"

namespace recomp {

namespace {
constexpr uint32_t kRomBase = 0xBFC00000u;
constexpr uint32_t kKernelRom = 0xBFC10000u, kKernelRomEnd = 0xBFC18000u, kKernelDelta = 0xBFC0FB00u;
constexpr uint32_t kShellRom = 0xBFC18000u, kShellRomEnd = 0xBFC43000u, kShellDelta = 0x3FBE8000u;
}  // namespace

Space Space::bios(std::vector<uint8_t> image) {
    Space s;
    s.kind_ = UnitKind::Bios;
    s.image_ = std::move(image);
    s.base_ = kRomBase;
    return s;
}

Space Space::game(std::vector<uint8_t> text, uint32_t load_address) {
    Space s;
    s.kind_ = UnitKind::Game;
    s.image_ = std::move(text);
    s.base_ = (load_address & 0x1FFFFFFFu) | 0x80000000u;
    return s;
}

bool Space::in_data(uint32_t loc) const {
    for (const auto &[a, b] : data_)
        if (loc >= a && loc < b) return true;
    return false;
}

uint32_t Space::word(uint32_t loc) const {
    uint32_t v = 0;
    if (in_image(loc)) std::memcpy(&v, image_.data() + (loc - base_), 4);
    return v;
}

uint32_t Space::run(uint32_t loc) const {
    if (kind_ == UnitKind::Bios) {
        if (loc >= kKernelRom && loc < kKernelRomEnd) return loc - kKernelDelta;
        if (loc >= kShellRom && loc < kShellRomEnd) return loc - kShellDelta;
    }
    return loc;
}

std::optional<uint32_t> Space::loc_of(uint32_t guest) const {
    uint32_t loc;
    if (kind_ == UnitKind::Bios) {
        const uint32_t p = guest & 0x1FFFFFFFu;
        if (p >= 0x500u && p <= 0x84FFu) loc = p + kKernelDelta;
        else if (p >= 0x30000u && p <= 0x5AFFFu) loc = p + (kShellRom - 0x30000u);
        else if (p >= 0x1FC00000u && p < 0x1FC80000u) loc = p | 0xA0000000u;
        else return std::nullopt;
    } else {
        // Game code runs in KSEG0; other forms of the same bytes are not its code.
        if ((guest >> 29) != 4) return std::nullopt;
        loc = guest;
    }
    if (!in_image(loc)) return std::nullopt;
    return loc;
}

uint32_t Space::key(uint32_t loc) const {
    if (kind_ == UnitKind::Bios && loc >= kKernelRom && loc < kKernelRomEnd) return loc - kKernelDelta;
    return loc & 0x1FFFFFFFu;
}

}  // namespace recomp
