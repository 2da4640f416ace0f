#include "platform/gl_driver.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {
int pin(struct dl_phdr_info *info, size_t, void *) {
    const char *name = info->dlpi_name;
    const size_t n = name ? std::strlen(name) : 0;
    // Mesa's drivers: ".../dri/<name>_dri.so".
    if (n > 7 && std::strstr(name, "/dri/") && std::strcmp(name + n - 7, "_dri.so") == 0) {
        // Already loaded: this only marks it never to be unloaded.
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}
}  // namespace

void platform_gl_driver_keep_loaded(void) { dl_iterate_phdr(pin, nullptr); }
#else
void platform_gl_driver_keep_loaded(void) {}
#endif
