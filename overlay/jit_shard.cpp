// The shard file's reader and header writer (see jit_shard.h).
#include "overlay/jit_shard.h"

#include <cstring>

#include "core/crc32.h"

namespace {

// Writes shard headers and decides whether a file image held in memory is a usable shard. Integers
// are put together byte by byte, so neither host byte order nor alignment matters. In
// jit_shard_check each step leans on the one before: the header ties the blob length to the
// covered length, the range bounds that length, and only then are the record's words read and
// their CRC taken.
uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

constexpr char kTag[4] = {'J', 'R', 'E', 'C'};

}  // namespace

void jit_shard_header_bytes(uint8_t out[kJitShardHeaderBytes], uint32_t a, uint32_t start, uint32_t len, uint32_t crc,
                            uint32_t blob_len) {
    // Masking drops the segment bits, so 0x80012340 and 0x00012340 give the same header.
    const uint32_t f[8] = {kJitShardMagic, kJitShardVersion, kJitShardFlag, a & 0x1FFFFFFFu,
                           start & 0x1FFFFFFFu, len, crc, blob_len};
    for (int i = 0; i < 8; i++) put32(out + 4 * i, f[i]);
}

bool jit_shard_header_ok(const uint8_t *bytes, size_t size, JitShardHeader *h) {
    if (!bytes || size < kJitShardHeaderBytes) return false;
    uint32_t f[8];
    for (int i = 0; i < 8; i++) f[i] = le32(bytes + 4 * i);
    *h = JitShardHeader{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    // The sum needs 64 bits: a length of 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits and match a
    // blob length of 8.
    return h->magic == kJitShardMagic && h->version == kJitShardVersion && h->flag == kJitShardFlag &&
           (uint64_t)h->blob_len == (uint64_t)kJitRecordHead + h->length;
}

bool jit_shard_range_ok(const JitShardHeader &h) {
    // The first two tests keep the last subtraction from wrapping. A start of 0x1FFFF8 leaves 8
    // bytes, so length 8 passes and 12 fails.
    return h.address < kJitShardRam && h.start == h.address && h.length % 4 == 0 && h.length >= kJitShardMinLen &&
           h.length <= kJitShardMaxLen && h.length <= kJitShardRam - h.start;
}

uint32_t jit_record_insns(const uint8_t *blob, size_t size, uint32_t *vaddr) {
    if (!blob || size < kJitRecordHead || std::memcmp(blob, kTag, 4) != 0) return 0;
    const uint32_t n = le32(blob + 8);
    // Bounding n first keeps 4 * n from overflowing; n = 2 needs exactly 24 bytes.
    if (n < kJitShardMinLen / 4 || n > kJitShardMaxLen / 4 || size != kJitRecordHead + 4u * n) return 0;
    if (vaddr) *vaddr = le32(blob + 4);
    return n;
}

bool jit_shard_record_ok(const JitShardHeader &h, const uint8_t *blob) {
    uint32_t vaddr = 0;
    const uint32_t n = jit_record_insns(blob, h.blob_len, &vaddr);
    // The count must match before the CRC runs, which keeps its read inside the blob.
    return n != 0 && (vaddr & 0x1FFFFFFFu) == h.address && n == h.length / 4 &&
           psx_crc32(blob + kJitRecordHead, h.length) == h.crc;
}

JitShardVerdict jit_shard_check(const uint8_t *file, size_t size, JitShardHeader *h) {
    if (!jit_shard_header_ok(file, size, h)) return kJitShardBadHeader;
    if (!jit_shard_range_ok(*h)) return kJitShardBadRecord;
    // The header check proved size is at least 32, so this cannot wrap.
    if (size - kJitShardHeaderBytes < h->blob_len) return kJitShardBadHeader;
    return jit_shard_record_ok(*h, file + kJitShardHeaderBytes) ? kJitShardOk : kJitShardBadRecord;
}
