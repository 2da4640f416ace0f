// libFuzzer target over the JIT's shard reader: any bytes as a shard file.
// A file the reader accepts must hold a range inside RAM and a record of
// exactly its words, whose CRC its header names.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crc32.h"
#include "overlay/jit_shard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy without slack, so a read past the end is caught.
    uint8_t *file = (uint8_t *)std::malloc(size ? size : 1);
    if (!file) return 0;
    std::memcpy(file, data, size);
    JitShardHeader h{};
    const JitShardVerdict v = jit_shard_check(file, size, &h);
    if (v == kJitShardOk) {
        const uint8_t *blob = file + kJitShardHeaderBytes;
        uint32_t vaddr = 0;
        const uint32_t n = jit_record_insns(blob, h.blob_len, &vaddr);
        if (h.address >= kJitShardRam || h.start != h.address || h.length > kJitShardRam - h.start ||
            n * 4 != h.length || (vaddr & 0x1FFFFFFFu) != h.address || size < kJitShardHeaderBytes + h.blob_len ||
            psx_crc32(blob + kJitRecordHead, h.length) != h.crc)
            std::abort();
    }
    // The record reader alone, over the bytes as a blob.
    uint32_t vaddr = 0;
    const uint32_t n = jit_record_insns(file, size, &vaddr);
    if (n && (n < 2 || n > 2048 || size != 16 + 4 * (size_t)n)) std::abort();
    std::free(file);
    return 0;
}
