/* spu_play with its block uploaded through DMA channel 4 instead of the FIFO. */
#define SPU_UPLOAD_DMA
#include "spu_play.S"
