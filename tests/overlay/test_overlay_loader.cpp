// The overlay library cache and loader over the fixture libraries: what is
// loaded, registered, refused, deleted and reported.
#include <algorithm>

#include "tests/overlay/test_overlay.h"

namespace overlay_test {
namespace {

// Loads fixture libraries into a private cache folder and reads back what the loader did from its
// last message, its counters and its candidate table. The getter fills several outputs in one call
// and takes null for those a caller does not want, so each helper passes one pointer at a fixed
// position.
class OverlayLoader : public OverlayTest {
protected:
    std::string msg() const { return psx_overlay_last_message(); }
    int32_t libraries() const {
        // Starts at -1, a value no test expects, so a getter that left the output alone would not
        // pass for "no library loaded".
        int32_t n = -1;
        psx_overlay_get_loader_counters(&n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
        return n;
    }
    // Exports that got no candidate for want of a usable manifest entry. This is the third output,
    // the same number the "loaded" message gives as "no-manifest".
    uint32_t unregistered() const {
        uint32_t n = 0;
        psx_overlay_get_loader_counters(nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
        return n;
    }
    // Swaps the last three characters for ".ranges", so the path must end in ".so":
    // "00130000_00000001.so" gives "00130000_00000001.ranges".
    static std::string manifest_of(const std::string &lib) { return lib.substr(0, lib.size() - 3) + ".ranges"; }
};

TEST_F(OverlayLoader, CodeGenerationFolderAndPlatform) {
    EXPECT_STREQ(psx_overlay_platform_tag(), "linux-x64");
    const std::string cg = psx_overlay_cg_dir_name();
    // Twelve characters are the four of "cg4_" plus eight lower-case hex digits. The search below
    // starts at index 4 to skip the prefix, whose "g" is no hex digit.
    ASSERT_EQ(cg.size(), 12u);
    EXPECT_EQ(cg.rfind("cg4_", 0), 0u);
    EXPECT_EQ(cg.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

// One library through the loader, one process per row.
struct LoadRow {
    // Becomes the GoogleTest parameter name, so it may hold only letters, digits and underscores
    // and must be unique.
    const char *name;
    const char *fixture;
    const char *manifest;  // without its "S" line
    int32_t candidates;    // registered
    int32_t state0;        // state of the first candidate, -1 with none
    // For ovl_v10 this and the candidates add up to 3, the functions that library exports.
    uint32_t unregistered;
    // Stays 0 when no candidate was registered, even if the message says "loaded".
    int32_t libraries;
    // False just for the ABI mismatches, where the loader deletes the library itself.
    bool file_kept;
    // Used as a printf format with the path as its one argument: a row needs exactly one %s, and a
    // literal percent sign must be doubled.
    const char *message;  // with %s for the library path
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const LoadRow &r, std::ostream *os) { *os << r.name; }

class OverlayLoaderRows : public OverlayLoader, public ::testing::WithParamInterface<LoadRow> {};

TEST_P(OverlayLoaderRows, LoadsRegistersOrRefuses) {
    const LoadRow &r = GetParam();
    const std::string lib = install(r.fixture, r.manifest);
    psx_overlay_load_dll(lib.c_str());
    EXPECT_EQ((int32_t)g_psx_overlay_candidate_count, r.candidates);
    // With no candidate registered there is no entry 0 whose state could be checked.
    if (r.state0 >= 0) {
        EXPECT_EQ(cand(0).state, r.state0);
    }
    EXPECT_EQ(unregistered(), r.unregistered);
    EXPECT_EQ(libraries(), r.libraries);
    EXPECT_EQ(exists(lib), r.file_kept);
    // The manifest stays in every row, also where the library beside it was deleted. The preflight
    // differs: it removes both.
    EXPECT_TRUE(exists(manifest_of(lib)));
    char want[1024];
    std::snprintf(want, sizeof want, r.message, lib.c_str());
    EXPECT_EQ(msg(), want);
}

// An export becomes a candidate when an F line names its exact address and at least one non-empty
// range follows. In "stale" the F line carries a CRC that differs from RAM: the function is still
// registered, but in state 1 instead of 0, and the two exports without F lines make up the "2
// no-manifest". An R line ahead of the first F belongs to no function, which leaves the F after it
// without ranges and so unregistered.
INSTANTIATE_TEST_SUITE_P(
    Rows, OverlayLoaderRows,
    ::testing::Values(
        LoadRow{"valid", "ovl_v10", "F 80130000\nR 80130000 c\nF 80130100\nR 80130100 c\nF 80130200\nR 80130200 8\n",
                3, 0, 0, 1, true, "loaded %s -> 3 candidates (0 no-manifest)"},
        // The manifest's CRC no longer matches the bytes in RAM.
        LoadRow{"stale", "ovl_v10", "F 80130000 12345678\nR 80130000 c\n", 1, 1, 2, 1, true,
                "loaded %s -> 1 candidates (2 no-manifest)"},
        // The match is exact on the 32-bit value: the address is masked afterwards.
        LoadRow{"kseg0_match", "ovl_v10", "F 80130000\nR 80130000 c\nR 80130000 0\n", 1, 0, 2, 1, true,
                "loaded %s -> 1 candidates (2 no-manifest)"},
        LoadRow{"physical_f_line", "ovl_v10", "F 00130000\nR 00130000 c\n", 0, -1, 3, 0, true,
                "loaded %s -> 0 candidates (3 no-manifest)"},
        LoadRow{"r_before_f_and_no_ranges", "ovl_v10", "R 80130000 c\nF 80130000\n", 0, -1, 3, 0, true,
                "loaded %s -> 0 candidates (3 no-manifest)"},
        LoadRow{"abi9", "ovl_abi9", "F 80130000\nR 80130000 c\n", 0, -1, 0, 0, false,
                "ABI/flavor mismatch in %s: dll=0x9 runtime=0xA \xE2\x80\x94 rejecting and deleting stale cache entry"},
        LoadRow{"no_overlay_abi", "ovl_no_abi", "F 80130000\nR 80130000 c\n", 0, -1, 0, 0, false,
                "ABI/flavor mismatch in %s: dll=0x0 runtime=0xA \xE2\x80\x94 rejecting and deleting stale cache entry"},
        LoadRow{"no_overlay_init", "ovl_no_init", "F 80130000\nR 80130000 c\n", 0, -1, 0, 0, true,
                "no overlay_init in %s"},
        LoadRow{"no_func_export", "ovl_no_func", "F 80130000\nR 80130000 c\n", 0, -1, 0, 0, true,
                "loaded %s -> 0 candidates (0 no-manifest)"}),
    [](const ::testing::TestParamInfo<LoadRow> &i) { return std::string(i.param.name); });

TEST_F(OverlayLoader, ManifestWithoutFunctionsLeavesTheLibraryUnloaded) {
    // All three texts yield zero functions: an empty one, one with only a range and a junk line,
    // and one whose F lines are each malformed (not hex, a third number, nine digits). The loader
    // must treat them like a missing file.
    for (const char *m : {"", "R 80130000 c\nx\n", "F zz\nF 1 2 3\nF 800000000\n"}) {
        const std::string lib = install("ovl_v10", m);
        psx_overlay_load_dll(lib.c_str());
        EXPECT_EQ(msg(), "no/empty manifest " + manifest_of(lib) + " \xE2\x80\x94 DLL left to interpreter");
        EXPECT_EQ(g_psx_overlay_candidate_count, 0u);
    }
    const std::string lib = install("ovl_v10", "");
    // Now the manifest is absent rather than empty, and the message has to be the same.
    std::remove(manifest_of(lib).c_str());
    psx_overlay_load_dll(lib.c_str());
    EXPECT_EQ(msg(), "no/empty manifest " + manifest_of(lib) + " \xE2\x80\x94 DLL left to interpreter");
}

TEST_F(OverlayLoader, ManifestLinesAreReadWhole) {
    // The "x" and 158 spaces make 159 characters, so a reader taking lines in pieces of 159 would
    // begin its second piece at the F and find a function that is not there.
    const std::string long_line = "x" + std::string(158, ' ') + "F 80130100\n";  // a piece would start with F
    struct Row {
        // A std::string with an explicit length, because the last row has a NUL inside: its 14
        // bytes must all reach the parser. The line holding the NUL is dropped whole, so neither
        // its F nor its R counts and only "F 2" remains.
        std::string text;
        std::vector<uint32_t> funcs;   // addresses
        // Zero-length and malformed R lines are not counted: "R 80130010 0" leaves the first row
        // at one range. A carriage return or a missing final newline does not spoil a line.
        std::vector<int32_t> ranges;   // range count of each
        // Set only by an S line with both size and checksum; "S 1" alone leaves it 0.
        int32_t has_size;
    } rows[] = {
        {"F 80130000 1234abcd\nR 80130000 c\nR 80130010 0\nS 10 ffffffff\n", {0x80130000u}, {1}, 1},
        {long_line, {}, {}, 0},
        {"F 80130000\n" + std::string(159, 'R') + "\nR 1 4\r\n", {0x80130000u}, {1}, 0},
        {"F 80130000\n" + std::string(160, ' ') + "\nR 1 4", {0x80130000u}, {1}, 0},
        {"F 0x10 0x20\nF -1\nF 1 2 3\nF 123456789\nR zz 4\nR 4\nS 1\nQ 1 2\n", {0x10u}, {0}, 0},
        {std::string("F 1\0R 1 4\nF 2\n", 14), {2u}, {0}, 0},
    };
    for (const Row &r : rows) {
        OverlayManifest m;
        EXPECT_EQ(psx_overlay_manifest_parse(r.text.data(), r.text.size(), &m), (int32_t)r.funcs.size()) << r.text;
        // Also bounded by the parsed count, so a wrong result fails the check above instead of
        // reading past the array.
        for (size_t i = 0; i < r.funcs.size() && (int32_t)i < m.count; i++) {
            EXPECT_EQ(m.funcs[i].address, r.funcs[i]);
            EXPECT_EQ(m.funcs[i].range_count, r.ranges[i]);
        }
        EXPECT_EQ(m.has_size, r.has_size);
        psx_overlay_manifest_free(&m);
    }
    // Seventeen ranges: the last is dropped.
    std::string t = "F 80130000\n";
    // Range i starts at 0x130000 + 16 * i. The sixteenth, i = 15, is at 0x1300F0 and is the last
    // one kept; i = 16 at 0x130100 finds no room.
    for (int i = 0; i < 17; i++) t += "R " + hex8(0x130000u + 16u * (uint32_t)i) + " 4\n";
    OverlayManifest m;
    ASSERT_EQ(psx_overlay_manifest_parse(t.data(), t.size(), &m), 1);
    EXPECT_EQ(m.funcs[0].range_count, 16);
    EXPECT_EQ(m.funcs[0].range_start[15], 0x1300F0u);
    psx_overlay_manifest_free(&m);
    // A manifest of 3000 functions grows its array.
    t.clear();
    // The addresses are 1 to 3000 in order, so entry 2999 must hold 3000. That shows the entries
    // written after the array grew landed in their places.
    for (uint32_t i = 1; i <= 3000; i++) t += "F " + hex8(i) + "\n";
    ASSERT_EQ(psx_overlay_manifest_parse(t.data(), t.size(), &m), 3000);
    EXPECT_EQ(m.funcs[2999].address, 3000u);
    psx_overlay_manifest_free(&m);
}

TEST_F(OverlayLoader, ElfReaderRefusesImagesWithoutADynamicSymbolTable) {
    const std::string so = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/ovl_v10.so");
    std::vector<std::string> names;
    // Captures nothing, so that it converts to the plain function pointer the reader takes; the
    // list travels through the user pointer instead.
    auto collect = [](const char *name, void *user) { ((std::vector<std::string> *)user)->push_back(name); };
    ASSERT_GT(psx_overlay_elf_exports((const uint8_t *)so.data(), so.size(), collect, &names), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), "func_80130200"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "overlay_init"), names.end());
    // The cuts are an empty image, the 16 identification bytes alone, one byte less than the
    // 64-byte ELF header, and a whole header whose file ends halfway. Each must give -1, not a
    // count of 0.
    for (size_t cut : {(size_t)0, (size_t)16, (size_t)63, so.size() / 2}) {
        names.clear();
        EXPECT_EQ(psx_overlay_elf_exports((const uint8_t *)so.data(), cut, collect, &names), -1) << cut;
    }
    std::string bad = so;
    bad[0] = 0;  // not ELF
    EXPECT_EQ(psx_overlay_elf_exports((const uint8_t *)bad.data(), bad.size(), collect, &names), -1);
}

// Libraries that are not plainly ours and unchanged are never loaded (a
// load runs their constructors) and never deleted.
TEST_F(OverlayLoader, RefusesLibrariesThatAreNotOursOrChanged) {
    struct Row {
        const char *name;
        // Damages the installed library, its manifest or its folder in one way. It runs after the
        // install, so the manifest still describes the original bytes unless the row rewrites it.
        void (*spoil)(const std::string &lib, const std::string &dir);
        const char *why;
    } rows[] = {
        {"one_byte_changed",
         [](const std::string &lib, const std::string &) {
             std::string b = slurp(lib);
             // Flips one bit and keeps the length, so the size still agrees and only the checksum
             // can tell.
             b[b.size() / 2] ^= 0x40;
             spit(lib, b);
         },
         "its checksum differs from its manifest"},
        {"truncated",
         [](const std::string &lib, const std::string &) {
             std::string b = slurp(lib);
             // The checksum no longer fits either, but the size is what gets reported: it is
             // compared first.
             spit(lib, b.substr(0, b.size() - 100));
         },
         "its size differs from its manifest"},
        {"group_writable", [](const std::string &lib, const std::string &) { chmod(lib.c_str(), 0664); },
         "it is not ours alone"},
        {"folder_writable_by_others",
         [](const std::string &, const std::string &dir) { chmod(dir.c_str(), 0777); },
         "its folder is not ours alone"},
        {"symbolic_link",
         [](const std::string &lib, const std::string &) {
             // The link leads to the unchanged library, so its bytes would match the manifest;
             // being a link is the sole reason to refuse it.
             const std::string real = lib + ".real";
             std::rename(lib.c_str(), real.c_str());
             if (symlink(real.c_str(), lib.c_str()) != 0) std::abort();
         },
         "it is a symbolic link"},
        {"no_size_line",
         [](const std::string &lib, const std::string &) {
             // Keeps the function and its range, so the refusal comes from the absent S line and
             // not from an empty manifest.
             spit(lib.substr(0, lib.size() - 3) + ".ranges", "F 80130000\nR 80130000 c\n");
         },
         "its manifest has no size and checksum"},
        {"foreign_owner",
         [](const std::string &lib, const std::string &) {
             if (geteuid() == 0 && chown(lib.c_str(), 4242, 4242) != 0) std::abort();
         },
         "it is not ours alone"},
    };
    for (const Row &r : rows) {
        if (std::strcmp(r.name, "foreign_owner") == 0 && geteuid() != 0) continue;  // only root can give files away
        SCOPED_TRACE(r.name);
        const std::string lib = install("ovl_v10", "F 80130000\nR 80130000 c\n");
        const std::string bytes = slurp(lib);
        r.spoil(lib, dir);
        psx_overlay_load_dll(lib.c_str());
        EXPECT_EQ(msg(), "refused " + lib + ": " + r.why + " \xE2\x80\x94 DLL left to interpreter");
        EXPECT_EQ(g_psx_overlay_candidate_count, 0u);
        EXPECT_TRUE(exists(lib));
        // Undoes the 0777 of the folder row, which would otherwise carry over into the rows after
        // it.
        chmod(dir.c_str(), 0755);
        std::remove(lib.c_str());
        // Only the symbolic link row leaves this file; for the others the remove fails and is
        // ignored.
        std::remove((lib + ".real").c_str());
    }
    // A folder that is a symbolic link.
    install("ovl_v10", "F 80130000\nR 80130000 c\n");
    ASSERT_EQ(symlink(dir.c_str(), (root + "/link").c_str()), 0);
    // The library just installed, intact, but reached through the linked folder.
    const std::string via = root + "/link/00130000_00000001.so";
    psx_overlay_load_dll(via.c_str());
    EXPECT_EQ(msg(), "refused " + via + ": its folder is not a plain folder \xE2\x80\x94 DLL left to interpreter");
    EXPECT_EQ(g_psx_overlay_candidate_count, 0u);
}

TEST_F(OverlayLoader, PreflightPurgesOtherAbisOnceAndWritesItsMarker) {
    const std::string good = install("ovl_v10", v10_manifest(), 1, 0x130000u);
    const std::string old = install("ovl_abi9", v10_manifest(), 1, 0x131000u);
    const std::string none = install("ovl_no_abi", v10_manifest(), 1, 0x132000u);
    init();
    // The set-up's last message has replaced the preflight's own, which is why the purge is judged
    // here by the files left on disk.
    EXPECT_EQ(msg(), "sljit tier DISABLED (emitter bug; gcc>interp). PSX_SLJIT_ENABLE=1 to re-enable");
    EXPECT_TRUE(exists(good));
    EXPECT_FALSE(exists(old));
    EXPECT_FALSE(exists(manifest_of(old)));
    EXPECT_FALSE(exists(none));
    // Named after the runtime's ABI, 0xA, in eight hex digits, so a build with another ABI would
    // look for a different marker.
    EXPECT_TRUE(exists(dir + "/.abi_0000000a.ok"));
    ASSERT_EQ(psx_overlay_cache_index_count(), 1);
    EXPECT_EQ(std::string(psx_overlay_cache_index_path(0)), good);
    EXPECT_EQ(psx_overlay_cache_index_address(0), 0x130000u);
    // Both the address and the second key from the file name must match: the library was installed
    // with key 1, so key 2 at the same address finds nothing.
    EXPECT_EQ(psx_overlay_cache_has_dll(0x130000u, 1), 1);
    EXPECT_EQ(psx_overlay_cache_has_dll(0x130000u, 2), 0);
    EXPECT_EQ(psx_overlay_cache_has_dll(0x131000u, 1), 0);

    // The marker keeps the preflight from running again: a library of
    // another ABI added later is found by the rescan and rejected (and
    // deleted, its manifest and index entry kept) at its first load.
    const std::string late = install("ovl_abi9", v10_manifest(), 7, 0x133000u);
    // The result is 2 although one library is new, the same as the index size checked further
    // down. The rescan goes by names and leaves the file in place.
    EXPECT_EQ(psx_overlay_rescan(), 2);
    EXPECT_TRUE(exists(late));
    // The dispatcher looks for overlay code only on pages marked for interpretation; without this
    // the call would not reach the library.
    psx_mem_mark_interp_pages(0x133000u, 0x1000);
    EXPECT_EQ(call(0x80133000u), 0);
    EXPECT_FALSE(exists(late));
    EXPECT_TRUE(exists(manifest_of(late)));
    EXPECT_EQ(psx_overlay_cache_index_count(), 2);
    EXPECT_EQ(msg(), "ABI/flavor mismatch in " + late +
                         ": dll=0x9 runtime=0xA \xE2\x80\x94 rejecting and deleting stale cache entry");
}

TEST_F(OverlayLoader, PreflightMessageCountsPurgedAndKept) {
    install("ovl_v10", v10_manifest(), 1, 0x130000u);
    install("ovl_v10", v10_manifest(), 2, 0x130000u);
    install("ovl_abi9", v10_manifest(), 1, 0x131000u);
    // Called directly rather than through init(), whose later messages would replace the counts.
    // The two v10 libraries share an address and differ in their key, hence "kept 2".
    psx_overlay_abi_preflight(dir.c_str());
    EXPECT_EQ(msg(), "abi preflight: purged 1 stale DLL(s), kept 2 in " + dir);
}

TEST_F(OverlayLoader, OddNamesAreNotIndexed) {
    install("ovl_v10", v10_manifest(), 1, 0x130000u);
    // In turn: seven digits, a non-hex digit, a dash for the underscore, an extra suffix, nine
    // digits, and no numbers at all. A name must be exactly eight hex digits, an underscore, eight
    // more and ".so".
    for (const char *odd : {"0013000_00000001.so", "0013000g_00000001.so", "00130000-00000001.so",
                            "00130000_00000001.so.bak", "00130000_000000001.so", "x_y.so"})
        spit(dir + "/" + odd, "junk");
    mkdir((dir + "/00131000_00000001.so").c_str(), 0700);  // a folder, not a file
    psx_overlay_cache_index_dir(dir.c_str());
    psx_overlay_cache_index_dir(dir.c_str());  // nothing is added twice
    ASSERT_EQ(psx_overlay_cache_index_count(), 2);
    EXPECT_EQ(psx_overlay_cache_index_address(0), 0x130000u);
    // The folder is indexed by name, and refused when loaded.
    psx_overlay_load_dll(psx_overlay_cache_index_path(1));
    EXPECT_EQ(g_psx_overlay_candidate_count, 0u);
}

TEST_F(OverlayLoader, MismatchMessageNamesTheOtherCodeGeneration) {
    const std::string other = root + "/game/gcc/linux-x64/cg4_00000000";
    ASSERT_EQ(std::system(("mkdir -p '" + other + "'").c_str()), 0);
    // The library goes only into the other folder; this build's own one holds none, which is the
    // condition for the warning.
    install("ovl_v10", v10_manifest(), 1, kPage, other);
    mkdir((root + "/game/gcc/linux-x64/cgx").c_str(), 0700);  // empty: no message of its own
    init();
    // The set-up's later messages overwrite it: look right after the scan.
    psx_overlay_cache_check_hash("gcc");
    const std::string full = std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/") +
                             psx_overlay_cg_dir_name() +
                             " but shards exist under gcc/cg4_00000000. The autocompile is writing to a DIFFERENT "
                             "codegen hash than this runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
                             "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.";
    // That leaves 255 characters and the terminator, so the end of the advice is cut off and not
    // compared.
    EXPECT_EQ(msg(), full.substr(0, 255));  // the message buffer holds 256 bytes
    EXPECT_EQ(psx_overlay_cache_index_count(), 0);
    // A folder of another code generation is reported but neither indexed nor purged.
    EXPECT_TRUE(exists(other + "/00130000_00000001.so"));
}

// Returns to the guest caller at once: register 31 holds the MIPS return address.
void jit_fn(CpuContext *ctx) { ctx->pc = ctx->gpr[31]; }

TEST_F(OverlayLoader, ALibraryCandidateObsoletesAValidJitOne) {
    psx_overlay_register_jit_candidate(0x130000u, jit_fn, 0x130000u, 0xCu, 0);
    // A second JIT build whose bytes no longer match stays as it is.
    psx_overlay_register_jit_candidate(0x130000u, jit_fn, 0x130000u, 0xCu, 0x1234u);
    // Registration counts both as valid; the CRC 0x1234 is not held against the second one here.
    EXPECT_EQ(psx_overlay_valid_count(), 2);
    EXPECT_EQ(msg(), "sljit shard registered 0x00130000 [12 bytes]");
    const std::string lib = install("ovl_v10", "F 80130000\nR 80130000 c\n");
    psx_overlay_load_dll(lib.c_str());
    // JIT candidates carry -1 here, a library candidate the index of its library. Its chain field
    // leads to candidate 1, the one registered before it for this address.
    EXPECT_EQ(cand(2).dll, 0);
    EXPECT_EQ(cand(2).chain, 1);
    EXPECT_EQ(cand(1).state, 0);  // its CRC does not match RAM: not obsoleted
    EXPECT_EQ(cand(0).state, 2);
    EXPECT_EQ(psx_overlay_obsoleted_count(), 1u);
    EXPECT_EQ(psx_overlay_valid_count(), 2);  // 2 - 1 obsoleted + 1 library
}

TEST_F(OverlayLoader, LoaderStatusAndCountersCopyOut) {
    install("ovl_v10", v10_manifest());
    init();
    // The first call loads the library and runs the function natively, so the counts read below
    // depend on it.
    ASSERT_EQ(call(kFn), 1);
    int32_t active = 0, valid = 0, checked = 0, found = 0;
    // Deliberately too small: 16 bytes keep 15 characters of the root, and 4 bytes keep "gam" of
    // "game", each with its terminator.
    char r[16], g[4];
    // The CRC starts at 1 so that the 0 expected below proves it was written.
    uint32_t pages[2] = {}, crc = 1;
    psx_overlay_get_loader_status(&active, &valid, &checked, r, sizeof r, g, sizeof g, pages, 2, &crc, &found);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(valid, 3);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(pages[0], kPage);
    EXPECT_EQ(std::string(r), root.substr(0, 15));  // bounded copies
    EXPECT_STREQ(g, "gam");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(crc, 0u);
    int32_t libs = 0, libs2 = 0;
    uint64_t native = 0;
    // The first and the tenth output both report the loaded libraries and must agree.
    psx_overlay_get_loader_counters(&libs, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &libs2, nullptr);
    EXPECT_EQ(libs, 1);
    EXPECT_EQ(libs2, 1);
    EXPECT_EQ(native, 1u);
}

}  // namespace
}  // namespace overlay_test
