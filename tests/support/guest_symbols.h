// Symbols of a guest build, read from the nm listing it writes beside its
// image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The address of one symbol of an nm listing (addresses sign-extended to
// 64 bits); a test failure when it is absent.
inline uint32_t nm_symbol(const std::string &sym_file, const std::string &name) {
    std::ifstream f(sym_file);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, sym;
        if (ls >> addr >> type >> sym && sym == name) return (uint32_t)std::stoull(addr, nullptr, 16);
    }
    ADD_FAILURE() << name << " not in " << sym_file;
    return 0;
}

}  // namespace test_support
