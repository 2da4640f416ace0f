/* Stands in for the OpenGL library SDL loads when it makes a GL window: it
 * takes three seconds to load, as a driver on a busy host may, and offers
 * no GL functions, so the window is refused once it has loaded. */
#include <unistd.h>

__attribute__((constructor)) static void load_slowly(void) { sleep(3); }
