// corvane-game: the static translator. Reads a BIOS image or a PS-EXE with
// its configuration file and writes the translated unit the runtime is
// compiled with.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "recompiler/inputs.h"
#include "recompiler/overlay_cmd.h"
#include "recompiler/translate.h"

namespace fs = std::filesystem;

namespace {

// Turns a command line into one translated unit on disk. main answers help itself and passes
// overlay on with its raw arguments, because that command has options without a value that the
// pair-by-pair option loop would misread. For the other commands it reads the options, gathers a
// UnitInput where there is input, settles folder and stem, lets the translator write the files and
// prints the counts. A folder or stem given on the command line wins over the configuration's,
// which wins over the built-in default. Exit status is 0 for success, 2 for a wrong command line
// and 1 for an exception during the work.
constexpr const char *kUsage = R"(usage:
  corvane-game game --config GAME.toml [--out-dir DIR] [--out-stem STEM] [--shards N]
  corvane-game bios --config PROGRAM.toml [--image FILE] [--out-dir DIR] [--out-stem STEM] [--shards N]
  corvane-game bios --image FILE [--out-dir DIR] [--out-stem STEM] [--shards N]
  corvane-game empty-game|empty-bios [--out-dir DIR] [--out-stem STEM]
  corvane-game overlay --game-toml GAME.toml [--captures FILE] [--out-dir ROOT] [--flavor gcc|tcc] [--cps] [--cxx PROG]

Writes STEM.cpp, STEM.h and, with --shards N, STEM_1.cpp .. STEM_<N-1>.cpp
into DIR (default: [recompiler] out_dir of the configuration, else
"generated"; STEM defaults to [recompiler] out_stem).

game   translates the PS-EXE named by [game] exe (or rom) of GAME.toml: the
       text from load_address for text_size bytes, which must lie inside the
       executable's text. Functions start at entry_pc, the executable's entry,
       the seeds and every JAL/BLTZAL/BGEZAL target.
bios   translates a 524288-byte BIOS image named by [program] rom of a program
       configuration (or given with --image). Functions start at 0xBFC00000,
       0xBFC00180, entry_pc, the seeds, the functions listed by the tables
       of [[recompiler.bios_vectors]] (table_count words from table_rom_addr,
       each a function address) and every JAL target; each
       [[recompiler.bios_aliases]] entry translates the function at its
       target_key and enters it under the key of its ram_addr. Kernel code
       (ROM 0xBFC10000-0xBFC17FFF) runs at RAM 0x500, shell code (ROM
       0xBFC18000-0xBFC42FFF) at 0x80030000; either address form may be used.
empty-game / empty-bios
       a unit without guest code: the dispatch switch accepts nothing, the
       BIOS entry table is empty; the dispatcher and helpers are still there.
overlay
       builds the overlay code the runtime captured into native libraries in
       the overlay cache (corvane-game overlay --help).

The seeds file ([recompiler] seeds), one entry a line, '#' starts a comment,
addresses in hexadecimal with or without 0x:
  ADDRESS            a function entry
  ADDRESS func       the same
  ADDRESS resume     a resume point: code that other code reaches through a
                     computed jump; it gets an entry in the unit's tables
  START data END     no code in [START, END): targets there get a miss stub
                     (game) or a miss thunk (BIOS) that calls the dispatch-miss
                     handler
A resume point is translated as code; when no function's code reaches it,
it starts a function of its own.

Code that only a pointer reaches is found too: a word of the image that is
not code, or an address built in code by LUI and ADDIU/ORI, that names an
instruction of the unit becomes a resume point when all the code it leads
to decodes as code (words in a form compilers emit, transfers that stay in
the unit, never running into data). A pointer into the middle of a block,
at a delay slot or into a data range is not taken. Each computed jump (JR
through a register other than ra) whose targets are not known is reported
with the function that holds it.

The BIOS thunk list ([recompiler] bios_thunks) holds one address a line (or
"ADDRESS resume"): resume points of the BIOS unit, each an entry thunk.

Further [recompiler] keys, arrays of hexadecimal strings:
  handler_bodies   functions whose JR RA returns from a guest exception
                   handler (psx_irq_handler_return)
  patch_points     BIOS: instructions the guest may overwrite; translated code
                   reads the word and, when it is not 0, leaves to the
                   dispatcher there
  trace_hooks      BIOS: block starts that call psx_trace_bios_hook
For the BIOS image with CRC-32 0x37157331 the absent keys take that image's
values. With strict = false, an undecodable word or a branch in a delay slot
ends the block there (the dispatcher hands that address on) instead of
stopping the run.
)";

// Returns the exit status so that a caller can write return usage_error(...). The reason comes
// before the long usage text, and both go to stderr, leaving stdout empty.
int usage_error(const std::string &why) {
    std::fprintf(stderr, "corvane-game: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

// The stem names the generated files in the output folder and is written
// into their #include lines: a plain file name that stays in that folder and
// needs no quoting. Empty when it is one, otherwise what is wrong with it.
std::string stem_problem(const std::string &stem) {
    // The texts returned are sentence ends: callers print the quoted stem in front, as in 'a/b'
    // contains a path separator. An empty result is the only sign of success.
    if (stem.empty()) return "is empty";
    if (stem == "." || stem == "..") return "is not a file name";
    // The bytes are taken as unsigned because plain char may be signed: the first byte of a UTF-8
    // é, 0xC3, would then be -61 and be refused below as less than 0x20.
    for (unsigned char c : stem) {
        if (c == '/' || c == '\\') return "contains a path separator";
        if (c == '"') return "contains a quote";
        if (c < 0x20 || c == 0x7F) return "contains a control character";
    }
    return "";
}

int main(int argc, char **argv) {
    if (argc < 2) return usage_error("no command");
    const std::string cmd = argv[1];
    // Recognised only as the first argument; game --help runs into the missing-value error of the
    // loop instead.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "overlay") return recomp::overlay_command(argc, argv);
    // Left unset when not given, which differs from given but empty: --out-stem with an empty
    // string is refused after the loop, while no --out-stem falls back to the configuration.
    std::optional<fs::path> config, image, out_dir;
    std::optional<std::string> stem;
    unsigned shards = 1;
    // Each pass uses up two arguments, the second by the ++i inside. For game --config g.toml argc
    // is 4: i is 2 at the option, 3 at its value, and 4 ends the loop.
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        // Tested before the name is looked at, so a lone last argument gives the same message
        // whether it is a known option or not.
        if (i + 1 >= argc) return usage_error(fmt::format("'{}' needs a value or is unknown", a));
        const std::string v = argv[++i];
        if (a == "--config") config = v;
        else if (a == "--image") image = v;
        else if (a == "--out-dir") out_dir = v;
        else if (a == "--out-stem") stem = v;
        else if (a == "--shards") {
            char *end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            // *end refuses trailing text such as 4x. Zero fails the lower bound, and -1 or a
            // number too large for unsigned long comes out of strtoul as a huge value that fails
            // the upper one, so the cast below loses nothing.
            if (v.empty() || *end || n < 1 || n > 64) return usage_error("--shards takes a number from 1 to 64");
            shards = (unsigned)n;
        } else {
            return usage_error(fmt::format("unknown option '{}'", a));
        }
    }
    if (stem && !stem_problem(*stem).empty())
        return usage_error(fmt::format("--out-stem takes a plain file name: '{}' {}", *stem, stem_problem(*stem)));

    try {
        std::vector<std::string> notes;
        recomp::Options opt;
        opt.shards = shards;
        recomp::Summary sum;
        if (cmd == "empty-game" || cmd == "empty-bios") {
            if (config || image) return usage_error(cmd + " takes no input");
            opt.out_dir = out_dir ? *out_dir : fs::path("generated");
            opt.stem = stem ? *stem : cmd == "empty-game" ? "empty_game" : "empty_bios";
            sum = recomp::write_empty_unit(cmd == "empty-game" ? recomp::UnitKind::Game : recomp::UnitKind::Bios, opt);
        } else if (cmd == "game" || cmd == "bios") {
            std::string cfg_stem;
            fs::path cfg_out = "generated";
            recomp::UnitInput in;
            if (cmd == "game") {
                if (!config) return usage_error("game needs --config GAME.toml");
                if (image) return usage_error("game takes its executable from the configuration");
                in = recomp::game_input(*config, notes, cfg_stem, cfg_out);
            } else {
                if (!config && !image) return usage_error("bios needs --config PROGRAM.toml or --image FILE");
                in = recomp::bios_input(config, image, notes, cfg_stem, cfg_out);
            }
            opt.out_dir = out_dir ? *out_dir : cfg_out;
            opt.stem = stem ? *stem : cfg_stem;
            // Only a stem from the input step can be empty here, as an empty --out-stem was
            // refused above. It gets its own message because the option is a way out.
            if (opt.stem.empty()) return usage_error("the configuration gives an empty out_stem; pass --out-stem");
            // A stem from the command line has passed this check already, so a problem found here
            // comes from the input step and is thrown with the configuration's path instead of
            // printing the usage.
            if (const std::string why = stem_problem(opt.stem); !why.empty())
                throw recomp::Error(fmt::format("out_stem in {} must be a plain file name: '{}' {}",
                                                config ? config->string() : "the configuration", opt.stem, why));
            sum = recomp::translate_unit(in, opt);
        } else {
            // Reached only after the options have been parsed, so a wrong option is reported
            // before a wrong command.
            return usage_error(fmt::format("unknown command '{}'", cmd));
        }
        for (const std::string &n : notes) std::printf("corvane-game: note: %s\n", n.c_str());
        for (const std::string &w : sum.warnings) std::printf("corvane-game: warning: %s\n", w.c_str());
        // Of the files written only the first is named, and the empty test keeps files[0] from
        // being read when there are none.
        std::printf("corvane-game: %zu functions (%zu bodies, %zu with several entries), %zu blocks, %zu resume points, "
                    "%zu misses, %zu jump tables, %zu table entries, %zu found through pointers, %zu computed jumps "
                    "without targets -> %s\n",
                    sum.functions, sum.bodies, sum.multi_entry_bodies, sum.blocks, sum.resume_points, sum.misses, sum.jump_tables,
                    sum.table_entries, sum.pointer_code, sum.unresolved_jumps, sum.files.empty() ? "" : sum.files[0].string().c_str());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane-game: error: %s\n", e.what());
        return 1;
    }
}
