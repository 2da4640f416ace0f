/* The option program, waiting on VBlanks after its store for good. */
#define OPTIONS_WAIT
#include "options.S"
