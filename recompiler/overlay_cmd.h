// The overlay command (corvane-game overlay): captured runs of overlay code
// become libraries in the overlay cache.
#pragma once

#include <string>
#include <vector>

#include "recompiler/captures.h"
#include "recompiler/overlay_build.h"

namespace recomp {

// One run's library: its translation with the run's seeds as function
// entries, each function's CRC over its ranges. *warnings gets the
// translator's. Throws Error when the run cannot be translated.
OverlayLibrary overlay_library(const CaptureRun &run, const std::string &source, std::vector<std::string> *warnings);

int overlay_command(int argc, char **argv);

}  // namespace recomp
