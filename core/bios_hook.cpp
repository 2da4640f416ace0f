// BIOS high-level hook. No hook is installed yet: every BIOS call runs its
// translated code.
#include "core/bios_hook.h"

BiosHookFn g_psx_bios_hook = nullptr;
