/* The core header must stay valid C with its layout checks: overlay libraries
 * are compiled from C against it. */
#include "core/psx_core.h"

size_t corvane_c_context_size(void) { return sizeof(CpuContext); }
