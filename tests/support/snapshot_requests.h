// The save-state requests a test's code makes, recorded in order ("save 2",
// "load 2"). The test program links with the snapshot calls wrapped
// (corvane_wrap_snapshot_requests in tests/frontend); include this header in
// one of its files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> g_snapshot_requests;

extern "C" void __wrap_psx_snapshot_request_save(int32_t slot) {
    g_snapshot_requests.push_back("save " + std::to_string(slot));
}
extern "C" void __wrap_psx_snapshot_request_load(int32_t slot) {
    g_snapshot_requests.push_back("load " + std::to_string(slot));
}
