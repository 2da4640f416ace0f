/* Standard reflected CRC-32 (polynomial 0xEDB88320). */
#ifndef CORVANE_CORE_CRC32_H
#define CORVANE_CORE_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raw register update: start with 0xFFFFFFFF and complement the result. */
uint32_t psx_crc32_update(uint32_t crc, const void *data, size_t length);
/* Complete checksum of a buffer; 0 for an empty one. */
uint32_t psx_crc32(const void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
