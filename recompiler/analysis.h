// Control-flow analysis of one unit: which words are code, where blocks start
// and end, which functions (bodies) hold them and where the dispatcher may
// re-enter them.
#ifndef CORVANE_RECOMPILER_ANALYSIS_H
#define CORVANE_RECOMPILER_ANALYSIS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recompiler/mips.h"
#include "recompiler/translate.h"

namespace recomp {

enum class BlockEnd {
    Transfer,  // a branch or jump with its delay slot
    Fall,      // runs into the next location
    Syscall,   // SYSCALL; continues at the next location
    Stop,      // BREAK; nothing follows
};

struct Block {
    uint32_t start = 0;
    std::vector<uint32_t> insns;  // locations; a transfer's delay slot is last
    BlockEnd end = BlockEnd::Fall;
    uint32_t next = 0;            // Fall and Syscall: the following location
};

// One emitted function: a single guest function, or (game unit) several
// guest functions that share code, emitted as one body with entry wrappers.
struct Body {
    std::vector<uint32_t> entries;  // sorted; the first names the body
    std::vector<uint32_t> blocks;   // block starts, entry blocks first
    std::set<uint32_t> resumes;     // resume labels
};

// A computed jump (JR through a register other than RA) whose targets the
// translator could not list.
struct UnresolvedJump {
    uint32_t at = 0;        // the JR's location
    uint32_t function = 0;  // the entry of the function that holds it
};

struct Analysis {
    const UnitInput &in;
    const Space &sp;

    std::set<uint32_t> entries;
    std::set<uint32_t> visited;   // walked as straight-line code
    std::set<uint32_t> bad;       // translation stops here (non-strict mode)
    std::set<uint32_t> leaders;
    std::set<uint32_t> call_returns;
    std::set<uint32_t> syscall_next;
    std::set<uint32_t> misses;    // known targets without code
    std::map<uint32_t, std::vector<uint32_t>> jump_tables;  // JR location -> case locations
    std::map<uint32_t, Block> blocks;
    std::vector<Body> bodies;
    std::map<uint32_t, int> owner;            // block start -> body index
    std::map<uint32_t, int> entry_body;       // entry -> body index
    std::set<uint32_t> handler_blocks;        // blocks whose JR RA returns from a handler
    std::vector<std::string> warnings;
    // Code reached only through a pointer: locations named by a data word or
    // by an address built in code (LUI with ADDIU/ORI) that decode as code.
    // Each is translated as a resume point (a function of its own when no
    // other code reaches it).
    std::set<uint32_t> found;
    std::map<uint32_t, std::string> scan_rejects;  // candidate location -> why it is not taken as code
    std::vector<UnresolvedJump> unresolved;

    Analysis(const UnitInput &input);
    void run();

    Insn insn_at(uint32_t loc) const { return decode(sp.word(loc)); }
    // Locations that follow a block inside its function (calls excluded,
    // their return addresses included).
    std::vector<uint32_t> successors(const Block &b) const;
    // The location a branch or jump at loc targets, if it is in this unit.
    std::optional<uint32_t> target_of(uint32_t loc, const Insn &i) const;
    uint32_t target_run(uint32_t loc, const Insn &i) const;

private:
    std::vector<uint32_t> work_;
    std::map<uint32_t, uint32_t> case_jr_;  // jump-table case location -> its JR
    uint32_t walk_jr_ = 0;                  // the JR whose case the current walk started at, or 0
    void push(uint32_t loc);
    void walk(uint32_t loc);
    void stop_here(uint32_t loc, const std::string &why);
    void note_target(uint32_t loc_or_none_guest, bool has_loc);
    std::vector<uint32_t> recognise_jump_table(uint32_t jr_loc, const Insn &jr) const;
    void drain();
    void scan_pointers();
    std::set<uint32_t> pointer_candidates() const;
    bool plausible_code(uint32_t loc, std::string &why);
    std::optional<uint32_t> constant_jump_target(uint32_t jr_loc, const Insn &jr) const;
    void report_unresolved();
    void form_blocks();
    void form_bodies();
    std::vector<uint32_t> resume_seeds_;    // configured resume points and found locations
    std::set<uint32_t> plausible_;         // words whose every path decodes as code
};

}  // namespace recomp

#endif
