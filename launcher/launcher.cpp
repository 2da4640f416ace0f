// The start screen's window is not built yet (its model and logic are in
// model.*, dashboard.* and controls.*): it is always unavailable, and
// start-up boots without it.
#include "launcher/launcher.h"

namespace psx_launcher {

int run(SDL_Window *, void *, CorvaneV4::UserSettings &, const GameInfo &, const char *) { return 2; }

}  // namespace psx_launcher
