// Reading what the translator works from: the BIOS image or the PS-EXE, the
// configuration file, and the seed and thunk lists it names.
#ifndef CORVANE_RECOMPILER_INPUTS_H
#define CORVANE_RECOMPILER_INPUTS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recompiler/translate.h"

namespace recomp {

constexpr uint32_t kBiosSize = 0x80000;
constexpr uint32_t kKnownBiosCrc = 0x37157331u;

struct SeedList {
    std::vector<uint32_t> funcs;
    std::vector<uint32_t> resumes;
    std::vector<std::pair<uint32_t, uint32_t>> data;  // [start, end)
};

// Lines: "ADDRESS", "ADDRESS func", "ADDRESS resume" or "START data END";
// hexadecimal with an optional 0x; '#' starts a comment. With only_resume
// (the thunk list) every line is an address that is a resume point.
SeedList read_seed_file(const std::filesystem::path &path, bool only_resume);

std::vector<uint8_t> read_bios_image(const std::filesystem::path &path, std::vector<std::string> &notes);

struct PsExe {
    uint32_t pc = 0;
    uint32_t load = 0;
    uint32_t size = 0;
    std::vector<uint8_t> text;  // size bytes from the load address
};
PsExe read_ps_exe(const std::filesystem::path &path);

uint32_t crc32_of(const std::vector<uint8_t> &bytes);

// The BIOS unit's input: from a program configuration (its [program] names
// the image unless image_override is given), or from the image alone.
UnitInput bios_input(const std::optional<std::filesystem::path> &config, const std::optional<std::filesystem::path> &image_override,
                     std::vector<std::string> &notes, std::string &stem, std::filesystem::path &out_dir);

// The game unit's input from "game.toml".
UnitInput game_input(const std::filesystem::path &config, std::vector<std::string> &notes, std::string &stem,
                     std::filesystem::path &out_dir);

}  // namespace recomp

#endif
