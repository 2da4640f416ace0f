// The translator: finds functions, blocks and resume points in a BIOS image
// or a game executable and writes the translated unit in the shape the
// runtime expects (function shapes, continuation model, block and
// instruction sequences, entry tables).
#ifndef CORVANE_RECOMPILER_TRANSLATE_H
#define CORVANE_RECOMPILER_TRANSLATE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace recomp {

// Bad input or an analysis that strict mode refuses; the message is shown as is.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class UnitKind { Bios, Game };

// The guest code a unit is translated from. A location is the address that
// names an instruction in the generated code: the ROM address for BIOS code
// (kernel and shell are translated from their ROM copies), the KSEG0 address
// for game code.
class Space {
public:
    static Space bios(std::vector<uint8_t> image);
    static Space game(std::vector<uint8_t> text, uint32_t load_address);

    UnitKind kind() const { return kind_; }
    uint32_t base() const { return base_; }
    uint32_t end() const { return base_ + (uint32_t)image_.size(); }

    bool in_image(uint32_t loc) const { return (loc & 3) == 0 && loc >= base_ && loc - base_ < image_.size(); }
    bool in_data(uint32_t loc) const;
    bool in_code(uint32_t loc) const { return in_image(loc) && !in_data(loc); }
    uint32_t word(uint32_t loc) const;

    // The address the instruction runs at (return addresses, jump targets,
    // polls, instruction fetch).
    uint32_t run(uint32_t loc) const;
    // The location of a guest address reached by a jump or branch; none when
    // it lies outside this unit's code.
    std::optional<uint32_t> loc_of(uint32_t guest) const;
    // The physical key of the BIOS entry table (RAM address for the kernel,
    // ROM address for everything else); the physical address for game code.
    uint32_t key(uint32_t loc) const;

    void add_data(uint32_t start, uint32_t end) { data_.emplace_back(start, end); }

private:
    UnitKind kind_ = UnitKind::Game;
    std::vector<uint8_t> image_;
    uint32_t base_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> data_;
};

// What to translate, gathered from the image and the configuration.
struct UnitInput {
    Space space = Space::game({}, 0x80000000u);
    std::string source;                // shown in the generated files' headers
    bool strict = true;
    std::vector<uint32_t> entries;     // function entries (locations)
    std::set<uint32_t> entry_points;   // the configured program entries among them
    std::vector<uint32_t> resumes;     // extra resume points (locations)
    std::set<uint32_t> handler_bodies; // functions whose JR RA returns from an exception handler
    std::set<uint32_t> patch_points;   // BIOS: instructions the guest may patch
    std::set<uint32_t> trace_hooks;    // BIOS: block starts that call the trace hook
    std::vector<std::pair<uint32_t, uint32_t>> aliases;  // BIOS: table key -> code location
    uint32_t text_start = 0;           // game-text predicate: physical start and size
    uint32_t text_size = 0;
};

struct Options {
    std::filesystem::path out_dir;
    std::string stem;
    unsigned shards = 1;
};

struct Summary {
    size_t functions = 0;
    size_t bodies = 0;
    size_t multi_entry_bodies = 0;
    size_t blocks = 0;
    size_t resume_points = 0;
    size_t misses = 0;
    size_t jump_tables = 0;
    size_t table_entries = 0;
    size_t pointer_code = 0;     // locations found through pointers (data words, built addresses)
    size_t unresolved_jumps = 0; // computed jumps with no known targets
    std::vector<std::string> warnings;
    std::vector<std::filesystem::path> files;
};

// Translates and writes the unit's files (the main file "<stem>.cpp", its
// header "<stem>.h" and "<stem>_<n>.cpp" for n = 1..shards-1).
Summary translate_unit(const UnitInput &in, const Options &opt);

// Writes a unit with no guest code: an empty BIOS entry table, or a game
// dispatch switch that accepts nothing; both still carry their helpers.
Summary write_empty_unit(UnitKind kind, const Options &opt);

// Names of the files a unit with this stem and shard count consists of.
std::vector<std::filesystem::path> unit_files(const Options &opt);

// Overlay code as a native library's source (overlay/overlay_abi.h): one
// export per function entry, reaching the runtime only through the table
// its "overlay_init" receives and the context's accessors.
struct OverlayFunctionCode {
    uint32_t address;  // KSEG0 entry; the export is func_<address>
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // physical start, length of the words its code came from
};

struct OverlayUnit {
    std::string source;
    std::vector<OverlayFunctionCode> funcs;
    Summary summary;
};

// in.space is the run's bytes at their load address, in.entries its seeds;
// translation is never strict (what cannot be translated leaves to the
// dispatcher).
OverlayUnit translate_overlay(const UnitInput &in);

}  // namespace recomp

#endif
