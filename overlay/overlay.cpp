// Native overlay tier: the parts not built yet (context hooks, the JIT's
// policy). Dispatch, the loader, capture and the runner live beside it.
#include "overlay/overlay.h"

// No overlay library is loaded yet: the hook slots stay empty.
void psx_overlay_install_ctx_hooks(CpuContext *) {}
