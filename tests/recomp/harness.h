// Running a guest program twice from the same machine state: once through
// its translation (the game dispatch switch, entered the way the dispatcher
// enters it) and once in the interpreter; then comparing the outcomes.
#ifndef CORVANE_TESTS_RECOMP_HARNESS_H
#define CORVANE_TESTS_RECOMP_HARNESS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/psx_core.h"

namespace recomp_test {

struct Program {
    uint32_t load = 0;
    std::vector<uint8_t> text;
    std::map<std::string, uint32_t> symbols;

    uint32_t at(const std::string &name) const;
};

// Reads <dir>/<name>.exe (a PS-EXE) and <dir>/<name>.sym.
Program load_program(const std::string &dir, const std::string &name);

struct Outcome {
    bool finished = false;   // the program ended with a continuation of 0
    std::string error;       // why it did not
    uint32_t gpr[32] = {};
    uint32_t hi = 0, lo = 0, sr = 0;
    uint32_t ram_crc = 0;
    uint64_t cycles = 0;
    uint64_t calls = 0;      // translated: dispatch switch calls; interpreted: steps
};

// Puts the machine in the state every run starts from: RAM cleared with the
// program's text loaded, time 0, caches and scheduler reset, interrupts off,
// sp at the top of RAM.
void reset_machine(CpuContext &ctx, const Program &p);

// Records what a run left: registers, HI/LO, SR, RAM's CRC and the time.
void record_outcome(Outcome &o, const CpuContext &ctx);

Outcome run_interpreted(CpuContext &ctx, uint32_t entry, uint64_t max_steps = 50000000);
Outcome run_translated(CpuContext &ctx, uint32_t entry, uint64_t max_calls = 50000000);
// Through the runtime's dispatcher (psx_dispatch), as the program runs it.
Outcome run_dispatched(CpuContext &ctx, uint32_t entry);

// Empty when both runs agree on registers, RAM and cycles.
std::string compare(const Outcome &translated, const Outcome &interpreted);

// Runs each entry of <dir>/<program>.exe in the interpreted reference
// executable (the empty game unit, PSX_FORCE_INTERP=1, the dispatcher);
// outcomes by entry name, none for a run that failed.
std::map<std::string, Outcome> run_reference(const std::string &dir, const std::string &program,
                                             const std::vector<std::string> &entries);

// Runs the program from entry in the interpreter, then translated both
// through the dispatch switch directly and through the dispatcher; with a
// reference outcome, that one too must agree. Empty when all agree, else why
// not.
// setup, when given, sets registers after each reset (the program's inputs).
std::string differential(const Program &p, uint32_t entry, const Outcome *reference = nullptr, uint64_t *cycles_out = nullptr,
                         void (*setup)(CpuContext &) = nullptr);

uint32_t mailbox_word(uint32_t index);

}  // namespace recomp_test

#endif
