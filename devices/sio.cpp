// Serial port 0. Reads 0 and ignores writes until the port is built.
#include "devices/sio.h"

uint16_t psx_sio_read(uint32_t) { return 0; }
void psx_sio_write(uint32_t, uint32_t) {}
void psx_sio_catch_up(uint32_t) {}
