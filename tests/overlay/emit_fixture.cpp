// Build step of the emitter's differential test: a PS-EXE's text taken as
// one captured overlay run, translated by our overlay compiler into the
// library source and its manifest's function lines (the test compiles the
// source like the fixtures and installs both). The seeds are the program's
// global text symbols (nm's "T" lines of PROGRAM.sym), or those named.
//   overlay_emit_fixture PROGRAM.exe PROGRAM.sym OUT.cpp OUT.ranges [SYMBOL...]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>

#include "recompiler/inputs.h"
#include "recompiler/overlay_cmd.h"

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe PROGRAM.sym OUT.cpp OUT.ranges [SYMBOL...]\n", argv[0]);
        return 2;
    }
    try {
        const recomp::PsExe exe = recomp::read_ps_exe(argv[1]);
        recomp::CaptureRun run;
        run.load_addr = exe.load & 0x1FFFFFFFu;
        if (run.load_addr % 4096) throw std::runtime_error("the text does not start on a page");
        run.bytes = exe.text;
        run.bytes.resize((run.bytes.size() + 4095) / 4096 * 4096, 0);
        const std::set<std::string> named(argv + 5, argv + argc);
        std::ifstream syms(argv[2]);
        std::string line;
        while (std::getline(syms, line)) {
            std::istringstream ls(line);
            std::string addr, type, name;
            if (!(ls >> addr >> type >> name) || type != "T" || (!named.empty() && !named.count(name))) continue;
            const uint32_t p = (uint32_t)std::stoull(addr, nullptr, 16) & 0x1FFFFFFFu;
            if (p >= run.load_addr && p - run.load_addr < exe.text.size()) run.seeds.push_back(p);
        }
        std::vector<std::string> warnings;
        const recomp::OverlayLibrary lib = recomp::overlay_library(run, argv[1], &warnings);
        std::ofstream(argv[3], std::ios::binary | std::ios::trunc) << lib.source;
        std::ofstream(argv[4], std::ios::binary | std::ios::trunc) << recomp::overlay_manifest_functions(lib);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
