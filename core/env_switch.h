// Environment switches ("PSX_...") and the relaxed atomics for statics that
// other threads read without a lock: one reader and one pair of helpers for
// the whole core.
#ifndef CORVANE_CORE_ENV_SWITCH_H
#define CORVANE_CORE_ENV_SWITCH_H

#include <cstdlib>

// A switch's state from the environment: if_unset when it is not set, off
// (0) for "0" or an empty value, on (1) for anything else.
inline int psx_env_switch_read(const char *name, int if_unset) {
    const char *v = std::getenv(name);
    if (!v) return if_unset;
    return (v[0] == '\0' || (v[0] == '0' && v[1] == '\0')) ? 0 : 1;
}

// The same, read once on first use into *cache, which starts at -1.
inline bool psx_env_switch(int *cache, const char *name, bool default_on) {
    if (*cache < 0) *cache = psx_env_switch_read(name, default_on ? 1 : 0);
    return *cache != 0;
}

template <typename T>
inline T psx_rload(const T &x) {
    return __atomic_load_n(&x, __ATOMIC_RELAXED);
}
template <typename T>
inline void psx_rstore(T &x, T v) {
    __atomic_store_n(&x, v, __ATOMIC_RELAXED);
}

#endif
