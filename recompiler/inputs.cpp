// Inputs of the translator. Every problem with a file ends the run with a
// message that names the file (and line, for the lists).
#include "recompiler/inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml.hpp>

#include "frontend/config.h"

namespace fs = std::filesystem;

namespace recomp {

namespace {

// Builds the translator's input unit from either a BIOS image or a PS-EXE, with an optional or
// required configuration. bios_input and game_input each load and check the binary, wrap it in a
// Space, and then fill a UnitInput with entries, resume points, data ranges and special addresses.
// The Space has to exist first, because must_locate resolves nearly every configured or listed
// address through it and throws an Error when one does not resolve. Seed lists go through
// read_seed_file into a SeedList, which apply_seeds merges into the unit. Oddities that do not
// stop the run are appended to notes, while the stem and output directory go back through
// reference parameters.
constexpr uint32_t kRomBase = 0xBFC00000u;
constexpr uint32_t kExeHeader = 2048;
constexpr uint32_t kRamSize = 0x200000;
// A seed or thunk list: a line per address, so far below this.
constexpr uint64_t kMaxListBytes = 16u << 20;

// At most limit bytes of the file (nothing beyond can be used); size_out
// gets the whole file's size.
std::vector<uint8_t> read_file(const fs::path &path, const char *what, uint64_t limit, uint64_t &size_out) {
    // The error_code overloads keep the filesystem library from throwing its own exception, so
    // failures here surface as an Error that names the file.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Error(fmt::format("{} {} is missing or not a regular file", what, path.string()));
    size_out = fs::file_size(path, ec);
    if (ec) throw Error(fmt::format("cannot read {} {}: {}", what, path.string(), ec.message()));
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Error(fmt::format("cannot open {} {}", what, path.string()));
    std::vector<uint8_t> bytes((size_t)std::min<uint64_t>(size_out, limit));
    f.read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)bytes.size());
    // A short count means the file shrank or failed after its size was taken; a partly filled
    // buffer must not pass as a whole image.
    if ((size_t)f.gcount() != bytes.size()) throw Error(fmt::format("cannot read {} {}", what, path.string()));
    return bytes;
}

// The caller guarantees that at + 4 lies within b, as nothing is checked here. memcpy allows an
// offset of any alignment.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A whole token of hexadecimal digits with an optional 0x prefix.
std::optional<uint32_t> parse_address(const std::string &tok) {
    std::string t = tok;
    // A bare "0x" is too short to be stripped, so its 'x' is then refused as a digit.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // At most eight digits fit in 32 bits, so the shift below can never drop a set bit. Leading
    // zeros count towards the eight.
    if (t.empty() || t.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        v = v << 4 | (uint32_t)d;
    }
    return v;
}

// An absent key and an empty array both give an empty list, so a caller that must tell them apart
// tests contains first, as read_obligations does.
std::vector<uint32_t> hex_list(const toml::value &table, const char *key) {
    std::vector<uint32_t> out;
    if (!table.contains(key)) return out;
    for (const std::string &s : toml::find<std::vector<std::string>>(table, key))
        out.push_back(psx_config_parse_hex(s, fmt::format("recompiler.{}", key)));
    return out;
}

// An unset member means the key was absent; a set but empty list means the configuration asks for
// none. bios_input relies on this difference: an empty list switches off the defaults of the known
// image.
struct Obligations {
    std::optional<std::vector<uint32_t>> handler_bodies, patch_points, trace_hooks;
    std::optional<std::string> bios_thunks;
};

// The function-specific obligations in [recompiler]; an absent key leaves
// the default of the image (see bios_input).
Obligations read_obligations(const fs::path &config) {
    Obligations o;
    const toml::value root = toml::parse(config);
    if (!root.contains("recompiler")) return o;
    const toml::value &rc = toml::find(root, "recompiler");
    if (rc.contains("handler_bodies")) o.handler_bodies = hex_list(rc, "handler_bodies");
    if (rc.contains("patch_points")) o.patch_points = hex_list(rc, "patch_points");
    if (rc.contains("trace_hooks")) o.trace_hooks = hex_list(rc, "trace_hooks");
    if (rc.contains("bios_thunks")) o.bios_thunks = toml::find<std::string>(rc, "bios_thunks");
    return o;
}

// Turns a guest address into the Space's own location, which is the form stored in the unit. The
// what text names the setting or list at fault, so the user can find the bad address.
uint32_t must_locate(const Space &sp, uint32_t guest, const std::string &what) {
    const std::optional<uint32_t> loc = sp.loc_of(guest);
    if (!loc) throw Error(fmt::format("{}: 0x{:08X} is not an instruction address of this {}", what, guest,
                                      sp.kind() == UnitKind::Bios ? "BIOS" : "executable"));
    return *loc;
}

// Seeds may name game code in any segment; the unit names it by KSEG0.
uint32_t game_form(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

// Merges one list into the unit; it adds to what is there, so bios_input can call it for the seeds
// and again for the thunks. Addresses are normalised by game_form for a game only, while BIOS
// addresses are looked up as written.
void apply_seeds(UnitInput &in, const SeedList &s, const fs::path &file) {
    const bool game = in.space.kind() == UnitKind::Game;
    const std::string what = fmt::format("seed in {}", file.string());
    for (auto [start, end] : s.data) {
        if (game) {
            start = game_form(start);
            // The end is exclusive, so the last byte is converted and one added. Converting the
            // end itself would fold 0x20000000 down to 0x80000000, below its start, instead of
            // giving 0xA0000000.
            end = game_form(end - 1) + 1;
        }
        // For a BIOS range this also stops an end of 0, which would wrap in the end - 1 below.
        if (end <= start) throw Error(fmt::format("{}: empty data range 0x{:08X}-0x{:08X}", what, start, end));
        const uint32_t first = must_locate(in.space, start & ~3u, what);
        // Looks up the last word touched rather than the end, which may lie just past the image.
        // An end of 0x80010006 gives the word 0x80010004, and adding 4 covers that word in full.
        const uint32_t last = must_locate(in.space, (end - 1) & ~3u, what);
        in.space.add_data(first, last + 4);
    }
    for (uint32_t f : s.funcs) in.entries.push_back(must_locate(in.space, game ? game_form(f) : f, what));
    for (uint32_t r : s.resumes) in.resumes.push_back(must_locate(in.space, game ? game_form(r) : r, what));
}

}  // namespace

// Standard reflected CRC-32, one table step per byte; an empty input gives 0. bios_input compares
// the result with kKnownBiosCrc to decide whether built-in addresses apply.
uint32_t crc32_of(const std::vector<uint8_t> &bytes) {
    // Built once, on the first call. Entry i is the remainder of the byte i after eight single-bit
    // steps.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Parses one entry per line: "80010000" is a function, "80010000 resume" a resume point, and
// "80010000 data 80010100" a data range with an exclusive end. With only_resume set, a lone
// address means a resume point and the other kinds are refused. Addresses are returned as written;
// resolving them is left to apply_seeds.
SeedList read_seed_file(const fs::path &path, bool only_resume) {
    SeedList out;
    // A regular file only, read without blocking (a FIFO would wait for a
    // writer for ever) and no larger than any real list.
    std::string text, why;
    const int e = psx_config_read_regular(path, &text, &why, kMaxListBytes);
    if (e == EFBIG) throw Error(fmt::format("the list {} is larger than {} bytes", path.string(), kMaxListBytes));
    if (e != 0) throw Error(fmt::format("cannot read the list {}: {}", path.string(), why));
    std::istringstream f(text);
    std::string line;
    for (int n = 1; std::getline(f, line); n++) {
        // Cutting at the hash before splitting lets a comment follow an entry; a line with nothing
        // else is skipped but still counted for messages.
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::vector<std::string> tok;
        for (std::string t; ls >> t;) tok.push_back(t);
        if (tok.empty()) continue;
        auto bad = [&](const std::string &why) { return Error(fmt::format("{}:{}: {}", path.string(), n, why)); };
        const std::optional<uint32_t> a = parse_address(tok[0]);
        if (!a) throw bad(fmt::format("'{}' is not a hexadecimal address", tok[0]));
        const std::string kind = tok.size() > 1 ? tok[1] : (only_resume ? "resume" : "func");
        if (only_resume && kind != "resume") throw bad("a thunk list holds addresses only");
        // True for one or two tokens. A third token after func falls through to the format error
        // instead of being ignored.
        if (kind == "func" && tok.size() == (tok.size() > 1 ? 2u : 1u)) {
            out.funcs.push_back(*a);
        } else if (kind == "resume" && tok.size() <= 2) {
            out.resumes.push_back(*a);
        } else if (kind == "data" && tok.size() == 3) {
            const std::optional<uint32_t> e = parse_address(tok[2]);
            if (!e) throw bad(fmt::format("'{}' is not a hexadecimal address", tok[2]));
            out.data.emplace_back(*a, *e);
        } else {
            throw bad(fmt::format("expected 'ADDRESS [func|resume]' or 'START data END', got '{}'", line));
        }
        // Only the first address must be aligned. A data end may fall inside a word, since
        // apply_seeds rounds the range out to whole words.
        for (uint32_t v : {*a}) {
            if (v & 3) throw bad(fmt::format("0x{:08X} is not word-aligned", v));
        }
    }
    return out;
}

// Returns exactly kBiosSize bytes or throws. Extra bytes are never read, so they do not affect the
// checksum that bios_input takes.
std::vector<uint8_t> read_bios_image(const fs::path &path, std::vector<std::string> &notes) {
    uint64_t size = 0;
    std::vector<uint8_t> bytes = read_file(path, "BIOS image", kBiosSize, size);
    if (size < kBiosSize)
        throw Error(fmt::format("BIOS image {} is {} bytes; a BIOS image holds {} bytes", path.string(), size, kBiosSize));
    if (size > kBiosSize)
        notes.push_back(fmt::format("BIOS image {} is {} bytes; its first {} are translated", path.string(), size, kBiosSize));
    return bytes;
}

// Reads no more than a header and a full RAM of text, as a larger text could not be loaded. On
// return the text holds exactly size bytes, and its physical range lies within RAM.
PsExe read_ps_exe(const fs::path &path) {
    uint64_t file_size = 0;
    const std::vector<uint8_t> bytes = read_file(path, "executable", kExeHeader + kRamSize, file_size);
    const std::string name = path.string();
    // Must precede the le32 calls, whose offsets are all inside the header.
    if (bytes.size() < kExeHeader) throw Error(fmt::format("{} is not a PS-EXE: {} bytes, shorter than its 2048-byte header", name, bytes.size()));
    if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) throw Error(fmt::format("{} is not a PS-EXE: no \"PS-X EXE\" signature", name));
    PsExe exe;
    exe.pc = le32(bytes, 0x10);
    exe.load = le32(bytes, 0x18);
    exe.size = le32(bytes, 0x1C);
    const size_t body = bytes.size() - kExeHeader;
    if (exe.size == 0 || exe.size % 4) throw Error(fmt::format("{}: text size 0x{:X} in the header is not a positive multiple of 4", name, exe.size));
    if (exe.size > body) throw Error(fmt::format("{}: text size 0x{:X} in the header exceeds the {} bytes after the header", name, exe.size, body));
    const uint32_t phys = exe.load & 0x1FFFFFFFu;
    // Testing phys first keeps the subtraction from wrapping, and subtracting avoids an overflow
    // in load plus size. A load of 0x80010000 leaves 0x200000 - 0x10000 = 0x1F0000 bytes at most.
    if (exe.load % 4 || phys >= kRamSize || exe.size > kRamSize - phys)
        throw Error(fmt::format("{}: text 0x{:08X} + 0x{:X} does not lie in the 2 MiB of RAM", name, exe.load, exe.size));
    exe.text.assign(bytes.begin() + kExeHeader, bytes.begin() + kExeHeader + exe.size);
    return exe;
}

UnitInput bios_input(const std::optional<fs::path> &config, const std::optional<fs::path> &image_override,
                     std::vector<std::string> &notes, std::string &stem, fs::path &out_dir) {
    std::optional<ProgramConfig> cfg;
    if (config) cfg = psx_config_load_program(*config);
    // At least one of config and image_override must be given, because cfg is read here without a
    // test. The override replaces only the image path; every other setting still comes from the
    // configuration.
    const fs::path image_path = image_override ? *image_override : cfg->rom_path;
    std::vector<uint8_t> image = read_bios_image(image_path, notes);
    // Has to be taken before the image is moved into the Space.
    const uint32_t crc = crc32_of(image);

    UnitInput in;
    in.space = Space::bios(std::move(image));
    in.source = image_path.filename().string();
    if (cfg) {
        // Compares physical addresses, so 0x9FC00000 or 0x1FC00000 is accepted as well as
        // 0xBFC00000.
        if ((cfg->load_address & 0x1FFFFFFFu) != 0x1FC00000u)
            throw Error(fmt::format("{}: a BIOS program loads at 0xBFC00000, not 0x{:08X}", cfg->config_path.string(), cfg->load_address));
        if (cfg->text_size == 0 || cfg->text_size > kBiosSize || cfg->text_size % 4)
            throw Error(fmt::format("{}: text_size 0x{:X} must be a multiple of 4 from 4 to 0x80000", cfg->config_path.string(), cfg->text_size));
        // Everything past the configured text becomes data: a text_size of 0x60000 marks the image
        // from 0xBFC60000 to its end.
        if (cfg->text_size < kBiosSize) in.space.add_data(kRomBase + cfg->text_size, kRomBase + kBiosSize);
        in.strict = cfg->strict;
        stem = cfg->out_stem;
        out_dir = cfg->out_dir;
    } else {
        stem = "bios";
    }

    // The reset and exception vectors of every BIOS, then the configuration.
    in.entries = {kRomBase, kRomBase + 0x180};
    if (cfg) {
        in.entries.push_back(must_locate(in.space, cfg->entry_pc, "program.entry_pc"));
        // Only the configured entry is also an entry point; the two vectors are plain entries.
        in.entry_points.insert(in.entries.back());
        apply_seeds(in, read_seed_file(cfg->seeds, false), cfg->seeds);
        // Each call vector's table lists the functions it dispatches to.
        for (const BiosVectorEntry &v : cfg->bios_vectors) {
            const std::string what = fmt::format("bios_vectors entry for 0x{:08X}", v.ram_addr);
            const uint32_t table = must_locate(in.space, v.table_rom_addr, what);
            // Bounding the count first keeps 4 * (count - 1) from overflowing. The last word is
            // then tested, or the table address itself when the count is 0.
            if (v.table_count > kBiosSize / 4 || !in.space.in_image(table + 4 * (v.table_count ? v.table_count - 1 : 0)))
                throw Error(fmt::format("{}: its table of {} words does not fit in the image", what, v.table_count));
            for (uint32_t k = 0; k < v.table_count; k++) {
                const uint32_t fn = in.space.word(table + 4 * k);
                // A table word that is not the address of code is skipped silently, unlike
                // configured addresses, which end the run.
                if (auto loc = in.space.loc_of(fn); loc && in.space.in_code(*loc)) in.entries.push_back(*loc);
            }
        }
        for (const BiosAliasEntry &a : cfg->bios_aliases) {
            const uint32_t key = a.target_key & 0x1FFFFFFFu;
            // With the segment stripped, a ROM key is moved to the 0xBFC form and a RAM key stays
            // physical: 0x9FC02000 becomes 0xBFC02000, and 0x80000500 becomes 0x00000500.
            const uint32_t target = must_locate(in.space, key >= 0x1FC00000u ? key | 0xA0000000u : key,
                                                fmt::format("bios_aliases entry for 0x{:08X}", a.ram_addr));
            in.entries.push_back(target);
            in.aliases.emplace_back(a.ram_addr & 0x1FFFFFFFu, target);
        }
    }

    // The obligations of the known BIOS apply unless the configuration names its own.
    Obligations ob;
    if (cfg) ob = read_obligations(cfg->config_path);
    if (cfg && ob.bios_thunks) {
        // A relative thunk path starts from the configuration's base directory, and an absolute
        // one replaces it. The list is read with only_resume set, so its addresses become resumes
        // and not entries.
        const fs::path thunks = fs::absolute(cfg->base_dir / *ob.bios_thunks);
        apply_seeds(in, read_seed_file(thunks, true), thunks);
    }
    const bool known = crc == kKnownBiosCrc;
    // A configured list wins even when empty, then the known image's addresses, then nothing.
    // Without a configuration ob stays unset, so a known image given alone still gets its
    // defaults. The two lists below follow the same order.
    const std::vector<uint32_t> handlers = ob.handler_bodies ? *ob.handler_bodies : known ? std::vector<uint32_t>{0xBFC0227Cu, 0x00000C80u} : std::vector<uint32_t>{};
    const std::vector<uint32_t> patches = ob.patch_points ? *ob.patch_points : known ? std::vector<uint32_t>{0x00000CF0u} : std::vector<uint32_t>{};
    const std::vector<uint32_t> hooks = ob.trace_hooks ? *ob.trace_hooks
                                        : known ? std::vector<uint32_t>{0xBFC148DCu, 0xBFC148F0u, 0xBFC148F8u, 0xBFC14900u,
                                                                        0xBFC14908u, 0xBFC14934u, 0xBFC14F78u, 0xBFC14F80u,
                                                                        0xBFC15174u, 0xBFC15178u, 0xBFC15548u, 0xBFC15E80u}
                                                : std::vector<uint32_t>{};
    for (uint32_t h : handlers) {
        const uint32_t loc = must_locate(in.space, h, "recompiler.handler_bodies");
        in.handler_bodies.insert(loc);
        // A handler body is also an entry, so it is translated even if no seed names it. Patch
        // points and trace hooks below are only recorded as marks.
        in.entries.push_back(loc);
    }
    for (uint32_t p : patches) in.patch_points.insert(must_locate(in.space, p, "recompiler.patch_points"));
    for (uint32_t t : hooks) in.trace_hooks.insert(must_locate(in.space, t, "recompiler.trace_hooks"));
    if (known) notes.push_back("BIOS CRC-32 0x37157331: the known image's handler bodies, patch point and trace hooks apply unless configured");
    return in;
}

// Translates the part of the executable's text that the configuration selects, which may be
// smaller than the whole. Unlike bios_input it needs a configuration and has no built-in
// addresses.
UnitInput game_input(const fs::path &config, std::vector<std::string> &notes, std::string &stem, fs::path &out_dir) {
    const GameConfig cfg = psx_config_load_game(config);
    const std::string where = cfg.config_path.string();
    const PsExe exe = read_ps_exe(cfg.exe_path);
    if (cfg.text_size == 0 || cfg.text_size % 4 || cfg.load_address % 4)
        throw Error(fmt::format("{}: load_address 0x{:08X} and text_size 0x{:X} must be word multiples and the size non-zero", where,
                                cfg.load_address, cfg.text_size));
    const uint32_t lo = cfg.load_address & 0x1FFFFFFFu, exe_lo = exe.load & 0x1FFFFFFFu;
    // Each test protects the next from unsigned wrap. With the executable at 0x10000 and 0x8000
    // long, a text at 0x12000 starts 0x2000 in and may hold at most 0x6000 bytes.
    if (lo < exe_lo || lo - exe_lo > exe.size || cfg.text_size > exe.size - (lo - exe_lo))
        throw Error(fmt::format("{}: the text 0x{:08X} + 0x{:X} is not inside the executable's 0x{:08X} + 0x{:X} ({})", where,
                                cfg.load_address, cfg.text_size, exe.load, exe.size, cfg.exe_path.string()));

    UnitInput in;
    // Copies just the selected slice, and the Space is based at its KSEG0 address. That is why
    // game addresses pass through game_form before lookup, while text_start below keeps the
    // physical form.
    in.space = Space::game(std::vector<uint8_t>(exe.text.begin() + (lo - exe_lo), exe.text.begin() + (lo - exe_lo) + cfg.text_size),
                           lo | 0x80000000u);
    in.source = cfg.exe_path.filename().string();
    in.strict = cfg.strict;
    in.text_start = lo;
    in.text_size = cfg.text_size;
    stem = cfg.out_stem;
    out_dir = cfg.out_dir;

    in.entries.push_back(must_locate(in.space, game_form(cfg.entry_pc), "game.entry_pc"));
    in.entry_points.insert(in.entries.back());
    // Looked up without must_locate because the header's entry may lie outside the selected text;
    // in that case it is left out without an error.
    if (auto pc = in.space.loc_of(game_form(exe.pc)); pc && exe.pc != cfg.entry_pc) {
        notes.push_back(fmt::format("the executable's entry 0x{:08X} differs from game.entry_pc 0x{:08X}; both are translated", exe.pc, cfg.entry_pc));
        in.entries.push_back(*pc);
        in.entry_points.insert(*pc);
    }
    apply_seeds(in, read_seed_file(cfg.seeds, false), cfg.seeds);
    if (!cfg.bios_thunks.empty()) notes.push_back("bios_thunks applies to the BIOS unit; the game unit ignores it");
    const Obligations ob = read_obligations(cfg.config_path);
    // Without a configured list a game has no handler bodies. As in the BIOS unit, each one is
    // both marked and added as an entry.
    if (ob.handler_bodies)
        for (uint32_t h : *ob.handler_bodies) {
            const uint32_t loc = must_locate(in.space, game_form(h), "recompiler.handler_bodies");
            in.handler_bodies.insert(loc);
            in.entries.push_back(loc);
        }
    // An empty list has no effect in either case, so only a non-empty one earns a note.
    if (ob.patch_points && !ob.patch_points->empty()) notes.push_back("patch_points apply to the BIOS unit only");
    if (ob.trace_hooks && !ob.trace_hooks->empty()) notes.push_back("trace_hooks apply to the BIOS unit only");
    return in;
}

}  // namespace recomp
