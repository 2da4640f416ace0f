// Shard files made by hand for the JIT's shard and worker tests: a header
// and a translation record whose every field a test may spoil.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "overlay/jit_worker.h"
#include "tests/overlay/test_overlay.h"

namespace overlay_test {

struct ShardFile {
    uint32_t magic = 0x534A4C53u, version = 3, flag = 1, address = 0, start = 0, length = 0, crc = 0, blob_len = 0;
    std::string tag = "JREC";
    uint32_t rec_addr = 0, n = 0, flags = 1;
    std::vector<uint32_t> words;

    // A consistent file for the function at vaddr.
    static ShardFile of(uint32_t vaddr, const std::vector<uint32_t> &w) {
        ShardFile s;
        s.address = s.start = vaddr & 0x1FFFFFFFu;
        s.length = 4 * (uint32_t)w.size();
        s.crc = psx_crc32(w.data(), 4 * w.size());
        s.blob_len = 16 + s.length;
        s.rec_addr = vaddr;
        s.n = (uint32_t)w.size();
        s.words = w;
        return s;
    }

    std::string bytes() const {
        std::string out;
        auto put = [&out](uint32_t v) {
            for (int i = 0; i < 4; i++) out.push_back((char)(v >> (8 * i)));
        };
        for (uint32_t v : {magic, version, flag, address, start, length, crc, blob_len}) put(v);
        out += tag;
        put(rec_addr);
        put(n);
        put(flags);
        for (uint32_t v : words) put(v);
        return out;
    }

    // The name the writers give it.
    std::string name() const {
        char b[32];
        std::snprintf(b, sizeof b, "%08X_%08X.sljit", address, crc);
        return b;
    }
};

inline std::string shard_dir() {
    char b[768];
    EXPECT_EQ(psx_jit_shard_dir(b, (int)sizeof b), 1);
    return b;
}

inline std::vector<std::string> shard_names() {
    std::vector<std::string> out;
    const std::string d = shard_dir();
    if (DIR *dir = opendir(d.c_str())) {
        while (const dirent *e = readdir(dir))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace overlay_test
