// A recording renderer backend for GPU tests: every slot call is kept with
// its arguments, and the pixel slots work on a VRAM image of its own. Also
// records the text-translation upload hook.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace gpurec {

struct Call {
    std::string op;
    std::vector<int64_t> args;
    bool operator==(const Call &o) const { return op == o.op && args == o.args; }
};

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Makes the recording table active, clears its VRAM, the calls and the
// upload-hook record.
void install();
std::vector<Call> &calls();
// The calls without the pixel traffic (read_pixel, write_pixel).
std::vector<Call> drawing();
// Calls to one slot only.
std::vector<Call> calls_of(const std::string &op);

// The backend's own VRAM, 1024 x 512.
uint16_t &px(int32_t x, int32_t y);

// Rectangles passed to psx_xlate_on_vram_upload, in order.
std::vector<Rect> &uploads();

}  // namespace gpurec

std::ostream &operator<<(std::ostream &os, const gpurec::Call &c);
std::ostream &operator<<(std::ostream &os, const gpurec::Rect &r);
