// The overlay compiler's last stage: one run's C++ source becomes a shared
// library in the overlay cache. The source and the two ABI headers go to a
// private temporary folder, the C++ compiler is started with an argument
// vector, and the results enter the cache by rename only: first the
// ".ranges" manifest (its "S <size> <crc32>" line describes the library's
// bytes, which the loader checks before loading), then the library. A
// library already in the cache is never rebuilt or rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace recomp {

struct OverlayLibFunction {
    uint32_t address;  // KSEG0 form; the export is func_<address>
    uint32_t crc;      // CRC-32 of its ranges' bytes, in order
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // physical start, length
};

struct OverlayLibrary {
    uint32_t first_page;  // physical address of the run's first page
    uint32_t run_crc;     // CRC-32 of the run's bytes
    std::string source;   // includes "core/psx_core.h" and "overlay/overlay_abi.h"
    std::vector<OverlayLibFunction> funcs;
};

// The header files the source includes: path under the include folder, text.
using HeaderFiles = std::vector<std::pair<std::string, std::string>>;

enum class BuildResult { Built, Skipped, Failed };

// "<first_page %08x>_<run_crc %08x>".
std::string overlay_library_stem(const OverlayLibrary &lib);

// The manifest's function lines: per function "F <address> <crc>" and its
// "R <start> <length>" lines (the "S" line follows once the library exists).
std::string overlay_manifest_functions(const OverlayLibrary &lib);

// Builds lib with the compiler cxx (looked up on PATH) into folder dir,
// created private when missing. Failed: *why names the step.
BuildResult overlay_build_install(const std::string &dir, const OverlayLibrary &lib, const std::string &cxx,
                                  const HeaderFiles &headers, std::string *why);

}  // namespace recomp
