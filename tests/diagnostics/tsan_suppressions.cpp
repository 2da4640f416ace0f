// ThreadSanitizer's suppressions for the programs of the sanitized build:
// the CPU text of the heartbeat and the dumps reads the registers and the
// scratchpad plainly while the emulation thread runs (a torn value is
// accepted in a diagnostic).
extern "C" const char *__tsan_default_suppressions() { return "race:psx_watchdog_cpu_json\n"; }
