// The overlay compiler's input: "overlay_captures.json", written by the
// runtime, read whole here. A file that is not what the runtime writes is
// refused with the byte offset of the fault; a run object that is wrong in
// itself (schema, base64, size, addresses, pcs, overlap with an earlier
// run) is left out with a message naming it, and the others are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace recomp {

struct CaptureRun {
    uint32_t load_addr;  // physical, page-aligned
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> executed;  // physical pcs inside the run
    std::vector<uint32_t> entries;
    std::vector<uint32_t> seeds;
};

struct CaptureFile {
    std::vector<CaptureRun> runs;
    std::vector<std::string> skipped;  // one message per run left out
};

// Larger than any file the runtime writes for the 2 MiB RAM.
constexpr size_t kCapturesMaxBytes = 64u << 20;

// False when the text is refused; *why then names the byte offset.
bool parse_captures(const char *text, size_t size, CaptureFile *out, std::string *why);

}  // namespace recomp
