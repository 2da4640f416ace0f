// A private folder per test for file readers and writers: files written into
// it, read back byte for byte, its entries listed; removed afterwards.
#ifndef CORVANE_TESTS_SUPPORT_TEMP_TREE_H
#define CORVANE_TESTS_SUPPORT_TEMP_TREE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// The text of the exception a call throws, or "(no error)".
template <typename F>
std::string error_of(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

class TempTree : public ::testing::Test {
protected:
    std::filesystem::path root;

    void SetUp() override {
        char tmpl[] = "/tmp/corvane-tree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path write(const std::string &name, const std::string &bytes) {
        const std::filesystem::path p = root / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string slurp(const std::filesystem::path &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Names in a folder (the tree's root by default).
    std::set<std::string> entries(const std::filesystem::path &dir = {}) const {
        std::set<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir.empty() ? root : dir))
            out.insert(e.path().filename().string());
        return out;
    }
};

#endif
