// The two formats the loader reads from the cache, as pure functions over
// bytes (the fuzzer drives them directly): the ".ranges" manifest our
// compiler writes beside each library, and the dynamic symbol table of the
// library's ELF image, which names its exports in table order.
//
// Manifest lines: "F <address> [<crc32>]" starts a function, "R <start>
// <length>" adds a range to it (ignored before any F, past 16 ranges, or
// with length 0), "S <size> <crc32>" gives the library file's length and
// checksum. Numbers are hexadecimal. Other lines, and lines longer than 159
// characters, are ignored whole.
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "overlay/overlay.h"

namespace {

constexpr size_t kMaxLine = 159;

const char *skip_blank(const char *s, const char *end) {
    while (s < end && (*s == ' ' || *s == '\t')) s++;
    return s;
}

// One hexadecimal number (an optional 0x, 1-8 digits); false on anything else.
bool hex(const char *&s, const char *end, uint32_t *out) {
    s = skip_blank(s, end);
    if (end - s >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint32_t v = 0;
    int n = 0;
    while (s < end) {
        const char c = *s;
        uint32_t d;
        if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
        else break;
        if (++n > 8) return false;
        v = v << 4 | d;
        s++;
    }
    if (n == 0) return false;
    if (s < end && *s != ' ' && *s != '\t' && *s != '\r') return false;
    *out = v;
    return true;
}

bool at_end(const char *s, const char *end) {
    s = skip_blank(s, end);
    while (s < end && *s == '\r') s++;
    return s == end;
}

bool grow(OverlayManifest *m) {
    const int32_t cap = m->capacity ? m->capacity * 2 : 1024;
    if (cap <= m->capacity) return false;
    void *p = std::realloc(m->funcs, (size_t)cap * sizeof(OverlayManifestFunc));
    if (!p) return false;
    m->funcs = (OverlayManifestFunc *)p;
    m->capacity = cap;
    return true;
}

// Returns false when parsing must stop (no memory).
bool parse_line(const char *s, const char *end, OverlayManifest *m) {
    if (s == end) return true;
    const char kind = *s++;
    uint32_t x, y;
    if (kind == 'F') {
        if (!hex(s, end, &x)) return true;
        const char *t = s;
        const bool two = hex(t, end, &y);
        if (two ? !at_end(t, end) : !at_end(s, end)) return true;
        if (m->count == m->capacity && !grow(m)) return false;
        OverlayManifestFunc &f = m->funcs[m->count++];
        std::memset(&f, 0, sizeof f);
        f.address = x;
        f.crc = two ? y : 0;
        f.crc_given = two ? 1 : 0;
    } else if (kind == 'R') {
        if (!hex(s, end, &x) || !hex(s, end, &y) || !at_end(s, end)) return true;
        if (m->count == 0 || y == 0) return true;
        OverlayManifestFunc &f = m->funcs[m->count - 1];
        if (f.range_count >= PSX_OVERLAY_MAX_RANGES) return true;
        f.range_start[f.range_count] = x;
        f.range_len[f.range_count] = y;
        f.range_count++;
    } else if (kind == 'S') {
        if (!hex(s, end, &x) || !hex(s, end, &y) || !at_end(s, end)) return true;
        m->has_size = 1;
        m->size = x;
        m->file_crc = y;
    }
    return true;
}

}  // namespace

int32_t psx_overlay_manifest_parse(const char *text, size_t length, OverlayManifest *out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    if (!text) return 0;
    const char *p = text, *end = text + length;
    while (p < end) {
        const char *nl = (const char *)std::memchr(p, '\n', (size_t)(end - p));
        const char *line_end = nl ? nl : end;
        if ((size_t)(line_end - p) <= kMaxLine && !parse_line(p, line_end, out)) break;
        p = nl ? nl + 1 : end;
    }
    return out->count;
}

void psx_overlay_manifest_free(OverlayManifest *m) {
    if (!m) return;
    std::free(m->funcs);
    m->funcs = nullptr;
    m->count = m->capacity = 0;
}

// ---- ELF dynamic symbol table ------------------------------------------------------

namespace {

// A span [off, off + n) inside the image, without overflow.
bool inside(size_t size, uint64_t off, uint64_t n) { return off <= size && n <= size - off; }

}  // namespace

int32_t psx_overlay_elf_exports(const uint8_t *image, size_t size, void (*fn)(const char *name, void *user),
                                void *user) {
    if (!image || !inside(size, 0, sizeof(Elf64_Ehdr))) return -1;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
        return -1;
    if (!inside(size, eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr))) return -1;
    for (uint32_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh;
        std::memcpy(&sh, image + eh.e_shoff + (uint64_t)i * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_entsize != sizeof(Elf64_Sym) || !inside(size, sh.sh_offset, sh.sh_size) ||
            sh.sh_link >= eh.e_shnum)
            return -1;
        Elf64_Shdr str;
        std::memcpy(&str, image + eh.e_shoff + (uint64_t)sh.sh_link * sizeof str, sizeof str);
        if (str.sh_type != SHT_STRTAB || !inside(size, str.sh_offset, str.sh_size)) return -1;
        const char *strtab = (const char *)image + str.sh_offset;
        int32_t n = 0;
        const uint64_t count = sh.sh_size / sizeof(Elf64_Sym);
        for (uint64_t k = 0; k < count; k++) {
            Elf64_Sym sym;
            std::memcpy(&sym, image + sh.sh_offset + k * sizeof sym, sizeof sym);
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || ELF64_ST_BIND(sym.st_info) != STB_GLOBAL ||
                sym.st_shndx == SHN_UNDEF || sym.st_name >= str.sh_size)
                continue;
            const char *name = strtab + sym.st_name;
            // The name must end inside the string table.
            if (!std::memchr(name, 0, str.sh_size - sym.st_name)) continue;
            if (fn) fn(name, user);
            n++;
        }
        return n;
    }
    return -1;
}
