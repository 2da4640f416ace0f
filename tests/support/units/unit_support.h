// What the hand-written translated units call besides core/psx_core.h.
#pragma once

#include "core/precise_slice.h"
#include "core/psx_core.h"
#include "diagnostics/trace.h"
