#pragma once
// Keeps the GL driver modules loaded now in memory until the process ends.
// Sanitized builds only (elsewhere it does nothing): the driver keeps a few
// allocations from its own start-up, which the leak checker reports once the
// window system unloads the driver at shut-down.
void platform_gl_driver_keep_loaded(void);
