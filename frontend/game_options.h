// Persistent game options: option values that live only in guest RAM, kept
// across runs in a small values file. Start-up loads the declarations and the
// values of the previous run; the first store of an option at its declared
// init store takes the loaded value; the exit handler writes the values back.
#ifndef CORVANE_FRONTEND_GAME_OPTIONS_H
#define CORVANE_FRONTEND_GAME_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#define PSX_GAME_OPTIONS_MAX 32
#define PSX_GAME_OPTIONS_FORMAT_VERSION 1

struct GameOptionDef;

// Static storage, in declaration order.
struct GameOptionTable {
    struct Option {
        char name[32];
        uint32_t address;
        uint8_t size;
        int32_t minimum;
        int32_t maximum;
        int32_t loaded_value;
        uint8_t valid;
        uint32_t init_store_pc;  // 0: none declared
        uint8_t init_seen;       // its init store ran this run
    } options[PSX_GAME_OPTIONS_MAX];
    int32_t count;
    char path[1024];
    uint8_t loaded;  // at least one value accepted
    uint8_t opened;  // the values file could be opened
    int32_t matched;
    int32_t rejected;
    uint8_t version_rejected;
};

extern GameOptionTable g_psx_game_options;

// Non-zero while some declared init store has not run yet: the RAM store
// path tests this one flag.
extern int32_t g_psx_options_armed;

// Fills the table (the first 32 declarations) and reads the values file.
// Null minimums or maximums give the full i32 range. A null path or a count
// below 1 leaves the table empty.
void psx_config_options_load(const char *path, const uint32_t *addresses, const uint8_t *sizes,
                             const char *const *names, const int32_t *minimums, const int32_t *maximums,
                             int count);

// Hands over each option's init store pc (0: none), in declaration order;
// called beside psx_config_options_load.
void psx_config_options_set_init_store_pcs(const uint32_t *pcs, int count);

// Start-up's hand-over of "game_options.toml": the five arrays in declaration
// order (ranges clamped to i32, none declared: the full range), the load, and
// the init store pcs.
void psx_config_options_load_defs(const std::string &values_path, const std::vector<GameOptionDef> &defs);

// The accepted loaded value of the option at `address` (compared in its low
// 29 bits), else `fallback`.
int32_t psx_config_options_init_value(uint32_t address, int32_t fallback);

// Called by the RAM store path while armed: a CPU store at an option's init
// store pc covering its address takes the option's bytes, once per option
// per run. Returns the value to store.
uint32_t psx_config_options_on_store(uint32_t address, uint32_t value, uint32_t bytes);

// An option's value in guest RAM now, little-endian over its size.
uint32_t psx_config_options_current_value(const GameOptionTable::Option &o);

// Writes the values file at exit (see the .cpp for when it does not).
void psx_config_options_save(void);

// JSON status of the table into `out`; returns the length the whole text has
// (more than the capacity when entries were left out).
int psx_config_options_json(char *out, int capacity);

#endif
