// The JIT's shard file: a 32-byte header and a translation record, read back
// and translated again at the next start. The file never holds machine code,
// so what a shard can make the program run is only what the translator makes
// of guest words whose CRC the header and the candidate check both name.
// This reader touches no state; the reload and the fuzzer share it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kJitShardMagic = 0x534A4C53u;  // "SLJS"
constexpr uint32_t kJitShardVersion = 3;
constexpr uint32_t kJitShardFlag = 1;
constexpr size_t kJitShardHeaderBytes = 32;
constexpr uint32_t kJitRecordHead = 16;  // "JREC", address, N, flags
constexpr uint32_t kJitShardMinLen = 8;  // JR RA and its delay slot
constexpr uint32_t kJitShardMaxLen = 8192;
constexpr uint32_t kJitShardRam = 0x200000u;
// The largest file the reader takes in: header, record head and 2048 words.
constexpr size_t kJitShardMaxFile = kJitShardHeaderBytes + kJitRecordHead + kJitShardMaxLen;

struct JitShardHeader {
    uint32_t magic, version, flag, address, start, length, crc, blob_len;
};

enum JitShardVerdict : int {
    kJitShardOk = 0,
    kJitShardBadHeader = 1,  // short file, magic, version, flag, blob length
    kJitShardBadRecord = 2,  // range, tag, address, count or CRC
};

// The header's bytes (little-endian) for a function at a, range [start,
// start + len) whose bytes have the given CRC.
void jit_shard_header_bytes(uint8_t out[kJitShardHeaderBytes], uint32_t a, uint32_t start, uint32_t len, uint32_t crc,
                            uint32_t blob_len);

// The header checks alone, on at least kJitShardHeaderBytes bytes: magic,
// version, flag and blob length = record head + covered length.
bool jit_shard_header_ok(const uint8_t *bytes, size_t size, JitShardHeader *h);

// The covered range of a header that passed: address inside RAM, start =
// address, length a multiple of 4 from 8 to 8192 and inside RAM.
bool jit_shard_range_ok(const JitShardHeader &h);

// A translation record on its own: the tag, N from 2 to 2048 and a length of
// exactly the head plus N words. N, or 0; *vaddr gets the address recorded.
uint32_t jit_record_insns(const uint8_t *blob, size_t size, uint32_t *vaddr);

// The record against its header: as above, the address masked = the
// header's, N = length / 4 and the CRC-32 of the words = the header's.
bool jit_shard_record_ok(const JitShardHeader &h, const uint8_t *blob);

// A whole file in memory, checked in the order the reload reads it: the
// header (a file shorter than 32 bytes is a bad header), the range, then the
// blob (shorter than its length: a bad header) and the record. Bytes after
// the blob are not read.
JitShardVerdict jit_shard_check(const uint8_t *file, size_t size, JitShardHeader *h);
