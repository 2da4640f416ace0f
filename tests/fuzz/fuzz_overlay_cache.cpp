// libFuzzer target over what the overlay loader reads from its cache before
// anything is loaded: the ".ranges" manifest text and the dynamic symbol
// table of a library's ELF image. Byte 0 picks the reader (even: manifest,
// odd: ELF); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "overlay/overlay.h"

namespace {

void check_name(const char *name, void *user) {
    // Every name ends inside the image.
    const size_t n = std::strlen(name);
    *(size_t *)user += n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t *body = data + 1;
    const size_t len = size - 1;
    if ((data[0] & 1) == 0) {
        // A copy without slack, so a read past the end is caught.
        char *text = (char *)std::malloc(len ? len : 1);
        if (!text) return 0;
        std::memcpy(text, body, len);
        OverlayManifest m;
        const int32_t n = psx_overlay_manifest_parse(text, len, &m);
        if (n != m.count || m.count > m.capacity || (m.count > 0 && !m.funcs)) std::abort();
        for (int32_t i = 0; i < m.count; i++) {
            const OverlayManifestFunc &f = m.funcs[i];
            if (f.range_count < 0 || f.range_count > PSX_OVERLAY_MAX_RANGES) std::abort();
            for (int32_t r = 0; r < f.range_count; r++)
                if (f.range_len[r] == 0) std::abort();
        }
        psx_overlay_manifest_free(&m);
        std::free(text);
    } else {
        uint8_t *image = (uint8_t *)std::malloc(len ? len : 1);
        if (!image) return 0;
        std::memcpy(image, body, len);
        size_t total = 0;
        const int32_t n = psx_overlay_elf_exports(image, len, check_name, &total);
        if (n < -1) std::abort();
        std::free(image);
    }
    return 0;
}
