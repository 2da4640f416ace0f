// Message boxes through SDL: no parent window (start-up shows them before
// any window exists), and a failure only loses the box, since every text is
// also on standard error.
#include <SDL.h>

#include "frontend/cmdline.h"
#include "frontend/host.h"

void psx_frontend_message_box(const std::string &caption, const std::string &text, bool warning) {
    // Headless runs and tests never wait on a modal box.
    if (g_psx_frontend_headless || psx_env_set("PSX_NO_DIALOGS")) return;
    SDL_ShowSimpleMessageBox(warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION, caption.c_str(),
                             text.c_str(), nullptr);
}
