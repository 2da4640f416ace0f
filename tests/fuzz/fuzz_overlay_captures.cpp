// libFuzzer target over our overlay compiler's reader of
// "overlay_captures.json": any bytes are a refused file or runs whose
// addresses and lengths stay inside the 2 MiB RAM.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recompiler/captures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy without slack, so a read past the end is caught.
    char *text = (char *)std::malloc(size ? size : 1);
    if (!text) return 0;
    std::memcpy(text, data, size);
    recomp::CaptureFile f;
    std::string why;
    if (recomp::parse_captures(text, size, &f, &why)) {
        for (const recomp::CaptureRun &r : f.runs) {
            if (r.load_addr % 4096 || r.bytes.empty() || r.bytes.size() % 4096 || r.load_addr + r.bytes.size() > 0x200000)
                std::abort();
            for (const auto *list : {&r.executed, &r.entries, &r.seeds})
                for (const uint32_t p : *list)
                    if (p < r.load_addr || p - r.load_addr >= r.bytes.size() || (p & 3)) std::abort();
        }
    } else if (why.rfind("byte offset ", 0) != 0) {
        std::abort();
    }
    std::free(text);
    return 0;
}
