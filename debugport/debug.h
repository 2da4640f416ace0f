/* Debug port: the command pump the emulation thread runs at safe points. */
#ifndef CORVANE_DEBUGPORT_DEBUG_H
#define CORVANE_DEBUGPORT_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

void psx_debug_pump(void);

/* Stops the debug server; stand-in, nothing is started yet. */
void psx_debug_server_stop(void);

#ifdef __cplusplus
}
#endif

#endif
