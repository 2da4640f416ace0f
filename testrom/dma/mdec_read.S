/* The MDEC program, reading its output while channel 1 writes it. */
#define MDEC_READ_WHILE_DRAINING
#include "mdec.S"
