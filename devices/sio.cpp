// Serial port 0. Reads 0 and ignores writes until the port is built.
#include "devices/sio.h"

#include <string.h>

uint16_t psx_sio_read(uint32_t) { return 0; }
void psx_sio_write(uint32_t, uint32_t) {}
void psx_sio_catch_up(uint32_t) {}

// No transfer ever runs yet: no event, no bytes, no card busy.
uint32_t psx_sio_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
void psx_sio_tick(uint32_t) {}
uint32_t psx_sio_byte_seq(void) { return 0; }
int psx_sio_card_busy(void) { return 0; }

// No state to keep yet: the section is 549 zero bytes.
uint32_t psx_sio_snapshot_size(void) { return 549; }
void psx_sio_snapshot_save(uint8_t *dst) {
    if (dst) memset(dst, 0, 549);
}
int32_t psx_sio_snapshot_restore(const uint8_t *src, uint32_t size) { return src && size == 549 ? 1 : 0; }
