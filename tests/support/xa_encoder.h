// A test encoder for XA-ADPCM sectors: for each 28-sample sound unit it
// keeps the filter (0-3) and range (0-12) with the least squared error,
// carrying the decoder's history from unit to unit as a player would.
#pragma once

#include <cstdint>
#include <vector>

namespace xa_encoder {

// The 18 sound groups of one sector (2304 bytes; the 20 bytes after them
// in a Form 2 sector stay zero).
using Groups = std::vector<uint8_t>;

// Decoder history of one channel: newest and previous sample.
struct History {
    int32_t s1 = 0, s2 = 0;
};

// Stereo: 2016 frames, interleaved left/right. Mono: 4032 samples.
Groups encode_stereo(const int16_t *frames, History &left, History &right);
Groups encode_mono(const int16_t *samples, History &h);

// One group's sound-unit header (range | filter << 4) written into every
// unit, every nibble set to n: the sector holds the same unit throughout.
Groups constant(uint8_t header, int nibble);

// The 2324 data bytes of a Form 2 sector holding these groups.
std::vector<uint8_t> form2_data(const Groups &g);

}  // namespace xa_encoder
