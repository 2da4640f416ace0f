// Configuration readers shared by the runtime and the static translator, so
// that both read one and the same "game.toml".
#include "frontend/config.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The path as given, made absolute against the current directory (not
// normalised, so messages show what the user typed).
fs::path absolute_of(const fs::path &p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

fs::path resolve(const fs::path &base, const std::string &text) {
    return absolute_of(base / fs::path(text));
}

toml::value parse_document(const fs::path &abs) {
    try {
        return toml::parse(abs);
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", abs.string(), e.what()));
    }
}

uint32_t hex_key(const toml::value &table, const char *key, const std::string &field) {
    return psx_config_parse_hex(toml::find<std::string>(table, key), field);
}

// The stem of the executable text as written: its last component without a
// ".bin" or ".exe" ending; a text ending in a separator gives "".
std::string default_stem(const std::string &exe_text) {
    return psx_config_strip_bin_suffix(fs::path(exe_text).filename().string());
}

}  // namespace

std::string psx_config_strip_bin_suffix(const std::string &text) {
    if (text.size() < 4) return text;
    std::string tail = text.substr(text.size() - 4);
    for (char &c : tail) c = (char)std::tolower((unsigned char)c);
    if (tail == ".bin" || tail == ".exe") return text.substr(0, text.size() - 4);
    return text;
}

uint32_t psx_config_parse_hex(const std::string &text, const std::string &field) {
    auto fail = [&]() -> uint32_t {
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    };
    auto hex_digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t i = 0;
    while (i < text.size() && std::isspace((unsigned char)text[i])) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // As strtoul does: "0x" is a prefix only when a hex digit follows it;
    // otherwise the "0" alone is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); i++) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;
        value = value * 16 + (uint64_t)d;
        if (value > 0xFFFFFFFFull) return fail();
        digits++;
    }
    if (digits == 0) return fail();
    const uint32_t v = (uint32_t)value;
    return negative ? 0u - v : v;
}

fs::path psx_config_find_project_root(const fs::path &config_path) {
    const fs::path file_dir = absolute_of(config_path).parent_path();
    fs::path dir = file_dir.lexically_normal();
    if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // drop a trailing separator
    static const char *const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    for (int level = 0; level < 8; level++) {
        for (const char *m : kMarkers)
            if (entry_exists(dir / m)) return dir;
        const fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return file_dir;
}

GameConfig psx_config_load_game(const fs::path &path) {
    GameConfig cfg;
    const fs::path abs = absolute_of(path);
    const std::string where = abs.string();
    if (!entry_exists(abs)) throw std::runtime_error(fmt::format("game config not found: {}", where));
    cfg.config_path = abs;
    cfg.base_dir = psx_config_find_project_root(abs);

    const toml::value root = parse_document(abs);
    const char *table_name = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (!table_name) throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", where));
    const toml::value &g = toml::find(root, table_name);

    cfg.name = toml::find<std::string>(g, "name");
    if (g.contains("id")) cfg.id = toml::find<std::string>(g, "id");
    std::string exe_text;
    if (g.contains("exe")) exe_text = toml::find<std::string>(g, "exe");
    else if (g.contains("rom")) exe_text = toml::find<std::string>(g, "rom");
    else throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
    cfg.exe_path = resolve(cfg.base_dir, exe_text);
    cfg.load_address = hex_key(g, "load_address", "game.load_address");
    cfg.entry_pc = g.contains("entry_pc") ? hex_key(g, "entry_pc", "game.entry_pc") : cfg.load_address;
    cfg.text_size = hex_key(g, "text_size", "game.text_size");
    if (g.contains("stack_base")) cfg.stack_base = hex_key(g, "stack_base", "game.stack_base");
    if (g.contains("discs")) {
        for (const std::string &d : toml::find<std::vector<std::string>>(g, "discs"))
            cfg.discs.push_back(resolve(cfg.base_dir, d));
    } else if (g.contains("disc")) {
        cfg.discs.push_back(resolve(cfg.base_dir, toml::find<std::string>(g, "disc")));
    }
    if (g.contains("disc_crc")) cfg.disc_crc = hex_key(g, "disc_crc", "game.disc_crc");
    if (g.contains("disc_sha1")) {
        cfg.disc_sha1 = toml::find<std::string>(g, "disc_sha1");
        for (char &c : cfg.disc_sha1) c = (char)std::tolower((unsigned char)c);
    }

    if (!root.contains("recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rc = toml::find(root, "recompiler");
    if (!rc.contains("seeds")) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = resolve(cfg.base_dir, toml::find<std::string>(rc, "seeds"));
    if (rc.contains("bios_thunks")) cfg.bios_thunks = resolve(cfg.base_dir, toml::find<std::string>(rc, "bios_thunks"));
    cfg.out_dir = resolve(cfg.base_dir, rc.contains("out_dir") ? toml::find<std::string>(rc, "out_dir") : "generated");
    if (rc.contains("strict")) cfg.strict = toml::find<bool>(rc, "strict");
    cfg.out_stem = rc.contains("out_stem") ? toml::find<std::string>(rc, "out_stem") : default_stem(exe_text);
    return cfg;
}

ProgramConfig psx_config_load_program(const fs::path &path) {
    ProgramConfig cfg;
    const fs::path abs = absolute_of(path);
    const std::string where = abs.string();
    if (!entry_exists(abs)) throw std::runtime_error(fmt::format("config file not found: {}", where));
    cfg.config_path = abs;
    cfg.base_dir = psx_config_find_project_root(abs);

    const toml::value root = parse_document(abs);
    const char *table_name = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!table_name) throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", where));
    const toml::value &p = toml::find(root, table_name);

    cfg.name = toml::find<std::string>(p, "name");
    if (p.contains("id")) cfg.id = toml::find<std::string>(p, "id");
    std::string rom_text;
    if (p.contains("rom")) rom_text = toml::find<std::string>(p, "rom");
    else if (p.contains("exe")) rom_text = toml::find<std::string>(p, "exe");
    else throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    cfg.rom_path = resolve(cfg.base_dir, rom_text);
    cfg.load_address = hex_key(p, "load_address", "program.load_address");
    cfg.entry_pc = p.contains("entry_pc") ? hex_key(p, "entry_pc", "program.entry_pc") : cfg.load_address;
    cfg.text_size = hex_key(p, "text_size", "program.text_size");

    if (!root.contains("recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rc = toml::find(root, "recompiler");
    if (!rc.contains("seeds")) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = resolve(cfg.base_dir, toml::find<std::string>(rc, "seeds"));
    cfg.out_dir = resolve(cfg.base_dir, rc.contains("out_dir") ? toml::find<std::string>(rc, "out_dir") : "generated");
    if (rc.contains("strict")) cfg.strict = toml::find<bool>(rc, "strict");
    cfg.out_stem = rc.contains("out_stem") ? toml::find<std::string>(rc, "out_stem") : default_stem(rom_text);

    if (rc.contains("bios_vectors")) {
        for (const toml::value &v : toml::find<toml::array>(rc, "bios_vectors")) {
            BiosVectorEntry e;
            e.ram_addr = hex_key(v, "ram_addr", "bios_vectors.ram_addr");
            e.index_reg = (uint32_t)toml::find<toml::integer>(v, "index_reg");
            e.table_rom_addr = hex_key(v, "table_rom_addr", "bios_vectors.table_rom_addr");
            e.table_count = (uint32_t)toml::find<toml::integer>(v, "table_count");
            if (v.contains("table_ram_addr")) e.table_ram_addr = hex_key(v, "table_ram_addr", "bios_vectors.table_ram_addr");
            cfg.bios_vectors.push_back(e);
        }
    }
    if (rc.contains("bios_aliases")) {
        for (const toml::value &v : toml::find<toml::array>(rc, "bios_aliases")) {
            BiosAliasEntry e;
            e.ram_addr = hex_key(v, "ram_addr", "bios_aliases.ram_addr");
            e.target_key = hex_key(v, "target_key", "bios_aliases.target_key");
            cfg.bios_aliases.push_back(e);
        }
    }
    return cfg;
}
