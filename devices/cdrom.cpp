// CD-ROM controller. Reads 0 and ignores writes until the controller is built.
#include "devices/cdrom.h"

#include <string.h>

uint8_t psx_cdrom_read8(uint32_t) { return 0; }
void psx_cdrom_write8(uint32_t, uint8_t) {}

// Nothing is ever scheduled yet.
uint32_t psx_cdrom_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
void psx_cdrom_tick(uint32_t) {}

// No read speed is modelled yet, so there is nothing to switch.
void psx_cdrom_apply_configured_speed(void) {}

int32_t psx_cdrom_setloc_lba(void) { return -1; }
void psx_cdrom_get_status(CdromStatus *out) {
    if (out) memset(out, 0, sizeof *out);
}

// No sector is ever loaded yet: the FIFO never holds a word.
int psx_cdrom_dma_has_word(void) { return 0; }
uint32_t psx_cdrom_dma_read_word(void) { return 0; }
uint32_t psx_cdrom_dma_word_count(void) { return 512; }

// No state to keep yet: the section is 4891 zero bytes.
uint32_t psx_cdrom_snapshot_size(void) { return 4891; }
void psx_cdrom_snapshot_save(uint8_t *dst) {
    if (dst) memset(dst, 0, 4891);
}
int32_t psx_cdrom_snapshot_restore(const uint8_t *src, uint32_t size) { return src && size == 4891 ? 1 : 0; }
