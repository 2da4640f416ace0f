// The game-text predicate with load address 0x80010000 and text size 0x64800.
#include <gtest/gtest.h>

#include "core/psx_core.h"

TEST(GameText, PredicateCoversThePhysicalTextRangeInEverySegment) {
    struct Row { uint32_t address; int32_t in; } rows[] = {
        {0x80010000u, 1}, {0x000747FFu, 1}, {0xA0074000u, 1}, {0x00010000u, 1}, {0x800747FCu, 1},
        {0x80074800u, 0}, {0x8000FFFCu, 0}, {0x0000FFFFu, 0}, {0x00000000u, 0}, {0xFFFFFFFFu, 0}, {0x1FC00000u, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(tr_in_game_text(r.address), r.in) << std::hex << r.address;
}
