/* Disc identification: what image the player chose, before the game runs.
 * Host-side only (front end and launcher, both C++): the record carries texts,
 * so this header is C++. */
#ifndef CORVANE_DEVICES_DISC_INFO_H
#define CORVANE_DEVICES_DISC_INFO_H

#include <cstdint>
#include <string>
#include <string_view>

struct DiscInfo {
    bool opened = false;          /* the image (after cue resolution) opened */
    bool pvd_found = false;       /* an ISO9660 primary volume descriptor was found */
    std::string volume_label;     /* descriptor bytes 40-71 without trailing spaces and tabs */
    std::string serial;           /* "ABCD-12345", empty when none was found */
    std::string region;           /* "NTSC-U", "PAL", "NTSC-J" or empty */
    bool serial_expected = false; /* a non-empty expected serial was passed */
    bool serial_match = false;
    bool crc_done = false;        /* crc32 covers every byte of the file */
    uint32_t crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    std::string error;            /* empty, or one of the three messages below */
    std::string warning;          /* empty, or what is odd about an image that can still be used */
};

inline constexpr const char *kDiscErrorOpen = "Could not open the disc image or its CUE-referenced BIN file.";
inline constexpr const char *kDiscErrorNoPvd = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
inline constexpr const char *kDiscErrorScan = "The ISO header is present, but the image could not be scanned.";

/* Identifies the image at path (".cue", ".bin" or ".iso"). Never throws or
 * logs; problems come back in the record's error text. */
DiscInfo psx_disc_identify(const std::string &path, const std::string &expected_serial, uint32_t expected_crc,
                           bool compare_crc, bool compute_crc);
/* The image a cue sheet names first, or the path unchanged. */
std::string psx_disc_resolve_cue(const std::string &path);
/* "NTSC-U", "PAL", "NTSC-J" or "" from the serial's first four letters. */
const char *psx_disc_region_from_serial(std::string_view serial);

#endif
