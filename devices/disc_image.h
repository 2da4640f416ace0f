/* Disc image backend: random access to the sectors of the player's image
 * (".cue" with its ".bin", a lone ".bin", or an ".iso"), the track list of
 * the cue sheet and the volume label. Every psx_disc_* function accepts a
 * null image, so a run without a disc needs no special cases. */
#ifndef CORVANE_DEVICES_DISC_IMAGE_H
#define CORVANE_DEVICES_DISC_IMAGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DISC_RAW_SECTOR 2352
#define PSX_DISC_COOKED_SECTOR 2048

typedef struct DiscTrack {
    int32_t number; /* as written in the cue sheet */
    bool audio;     /* the track type contains "AUDIO" */
    int32_t start;  /* LBA of INDEX 01 within the image */
} DiscTrack;

typedef struct DiscImage DiscImage;

/* New image, or null when the path, the cue sheet or the image it names
 * cannot be opened. The caller owns the object. */
DiscImage *psx_disc_open(const char *path);
/* 2048 user bytes of sector lba into buffer. */
bool psx_disc_read_sector(const DiscImage *image, int32_t lba, uint8_t *buffer);
/* The whole 2352-byte sector; false on a cooked image or length < 2352. */
bool psx_disc_read_raw_sector(const DiscImage *image, int32_t lba, uint8_t *buffer, int32_t length);
/* Whole sectors in the image file as it opened (clamped to INT32_MAX); 0 when
 * unknown. */
int32_t psx_disc_sector_count(const DiscImage *image);
/* Entries in the track list; 1 for null. */
int32_t psx_disc_track_count(const DiscImage *image);
/* Start LBA of the first track with that number; 0 when there is none. */
int32_t psx_disc_track_start(const DiscImage *image, int32_t track);

/* The object's own operations (psx_disc_open uses these). */
void psx_disc_image_init(DiscImage *image);
bool psx_disc_image_parse(DiscImage *image, const char *path);
bool psx_disc_image_read_cooked(const DiscImage *image, int32_t lba, uint8_t *buffer);
bool psx_disc_image_read_label(DiscImage *image);
void psx_disc_image_close(DiscImage *image);
void psx_disc_image_destroy(DiscImage *image);
bool psx_disc_image_is_open(const DiscImage *image);
/* Never null; "" for a null image. */
const char *psx_disc_image_volume_label(const DiscImage *image);
const char *psx_disc_image_path(const DiscImage *image);
/* Either out pointer may be null. */
void psx_disc_image_root(const DiscImage *image, uint32_t *extent, uint32_t *size);

#ifdef __cplusplus
}

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct DiscImage {
    int stream = -1;  /* descriptor of the image file, -1 when closed */
    bool open = false;
    /* Measured once at open: byte size (-1 unknown) and bytes per sector
     * (2352 raw, 2048 cooked, 0 unknown). */
    int64_t size = -1;
    int32_t sector_bytes = 0;
    /* Read-ahead: the file's bytes [ahead_start, ahead_start + ahead_bytes)
     * as read last. Loads read on sector after sector, and one system call
     * per sector would cost more than the rest of its delivery. */
    mutable std::vector<uint8_t> ahead;
    mutable int64_t ahead_start = 0;
    mutable size_t ahead_bytes = 0;
    std::string volume_label;
    std::string image_path;
    uint32_t root_extent = 0;
    uint32_t root_size = 0;
    std::vector<DiscTrack> tracks;
};

/* File and cue-sheet helpers shared with disc identification, so both read
 * cue sheets by one rule. */

/* Opens a regular file read-only (never blocks on a FIFO or device); -1 for
 * anything else or a path holding a NUL byte. */
int psx_disc_file_open(std::string_view path);
/* Byte size of an open file, -1 when unknown. */
int64_t psx_disc_file_size(int fd);
/* Reads up to length bytes at offset; returns the count read before end of
 * file or an error (0 for a negative offset). */
size_t psx_disc_file_read(int fd, int64_t offset, void *buffer, size_t length);
/* The path ends in ".cue" in any letter case. */
bool psx_disc_is_cue_path(std::string_view path);
/* Calls fn for each line of a cue sheet (line feed ends a line, one carriage
 * return before it is dropped) until fn returns false. False when the file
 * cannot be opened. */
bool psx_disc_cue_lines(std::string_view cue_path, const std::function<bool(std::string_view)> &fn);
/* The file name of a BINARY FILE line (keywords in any letter case, quoted or
 * unquoted name); empty when the line is not one or names nothing. */
std::string psx_disc_cue_file_name(std::string_view line);
/* Where the named file is: an absolute name as it stands, anything else in
 * the cue's folder, with Windows backslashes, drive letters and letter-case
 * differences resolved. */
std::string psx_disc_cue_locate(std::string_view cue_path, std::string_view name);
/* Bytes per sector the cue sheet's first track gives its file: 2352 for a
 * raw mode or AUDIO, 2048 for a cooked mode; 0 when the path is no cue sheet,
 * cannot be read or gives no such mode. */
int32_t psx_disc_cue_sector_bytes(std::string_view cue_path);
#endif

#endif
