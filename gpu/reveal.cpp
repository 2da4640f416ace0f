// Other-edition backdrop reveal. The reveal is off unless the debug port
// switches it on, and that switch does not exist yet: the pass and the CLUT
// cache do nothing.
#include "gpu/reveal.h"

void psx_ws_zeph9_reveal_draw(int32_t, int32_t) {}
void psx_ws_zeph9_reveal_note_sprite(uint32_t, uint32_t) {}
