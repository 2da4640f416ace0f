/* Reading a file the user keeps: a regular file only, opened without
 * blocking, so a FIFO, a folder or a device in its place is refused at once. */
#ifndef CORVANE_FRONTEND_REGULAR_FILE_H
#define CORVANE_FRONTEND_REGULAR_FILE_H

#include <cstdint>
#include <filesystem>
#include <string>

// The whole of a regular file into *text: 0, or the errno of the failure with
// the reason in words in *why (EISDIR "it is a directory", EINVAL "not a
// regular file" for a FIFO, a device or a socket, EFBIG beyond max_bytes).
int psx_config_read_regular(const std::filesystem::path &path, std::string *text, std::string *why,
                            uint64_t max_bytes = UINT64_MAX);

#endif
