// In-game text translation. No translation tables are loaded yet, so there
// are no VRAM patches to apply and no guest strings to replace.
#include "xlate/xlate.h"

int32_t psx_xlate_on_vram_upload(int32_t, int32_t, int32_t, int32_t) { return 0; }
void psx_xlate_on_call(CpuContext *, uint32_t) {}

void psx_xlate_init(const char *base_dir, const char *language) {
    (void)base_dir;
    (void)language;
}
void psx_xlate_set_language(const char *language) { (void)language; }
