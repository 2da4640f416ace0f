/* The stand-in BIOS: every fixed address and value that its code, the
 * programs run under it and the host tests share. Plain #defines only, so
 * the file serves both the guest assembly (through cpp) and C++.
 *
 * Where the runtime hard-codes the console's layout (reset and exception
 * vectors, kernel and shell placement, the kernel table pointers, the
 * handler at 0xC80 and its patch point) these values mirror it; the rest is
 * this BIOS's own choice. Addresses of kernel words below 0x8000 are used
 * as offsets from $zero by the guest code. */
#ifndef CORVANE_TESTROM_BIOS_STANDIN_H
#define CORVANE_TESTROM_BIOS_STANDIN_H

/* ---- ROM image ---- */
#define STANDIN_ROM_BASE 0xBFC00000
#define STANDIN_ROM_SIZE 0x80000
#define STANDIN_BEV_HANDLER 0xBFC00180  /* exception handler while SR.BEV is set */
#define STANDIN_KERNEL_ROM 0xBFC10000   /* kernel's stored copy... */
#define STANDIN_KERNEL_RUN 0x00000500   /* ...and where it runs */
#define STANDIN_KERNEL_MAX 0x8000
#define STANDIN_SHELL_ROM 0xBFC18000
#define STANDIN_SHELL_RUN 0x80030000
#define STANDIN_SHELL_MAX 0x2B000       /* the shell ends by 0xBFC42FFF */
#define STANDIN_PROGRAM_ROM 0xBFC44000  /* embedded PS-EXE, if any */
#define STANDIN_PROGRAM_MAX 0x3C000
/* The BIOS's own bytes: everything before the embedded program. Images
 * that embed different programs agree on these, so one translation serves
 * them all. */
#define STANDIN_CODE_SIZE 0x44000

/* ---- PS-EXE header fields read by the loader ---- */
#define STANDIN_EXE_MAGIC0 0x582D5350  /* "PS-X" */
#define STANDIN_EXE_MAGIC1 0x45584520  /* " EXE" */
#define STANDIN_EXE_PC 0x10
#define STANDIN_EXE_LOAD 0x18
#define STANDIN_EXE_SIZE 0x1C
#define STANDIN_EXE_HEADER 0x800
#define STANDIN_PROGRAM_SP 0x801FFF00  /* sp the program starts with (gp and ra are 0) */

/* ---- RAM vectors (four words each, copied from ROM templates) ---- */
#define STANDIN_EXC_VECTOR 0x80
#define STANDIN_A0_VECTOR 0xA0
#define STANDIN_B0_VECTOR 0xB0
#define STANDIN_C0_VECTOR 0xC0
/* The exception vector's words: LUI k0,0 / ADDIU k0,k0,0xC80 / JR k0 / NOP. */
#define STANDIN_EXC_VECTOR_W0 0x3C1A0000
#define STANDIN_EXC_VECTOR_W1 0x275A0C80
#define STANDIN_EXC_VECTOR_W2 0x03400008
/* Call vectors: LUI t0,0 / ADDIU t0,t0,dispatcher / JR t0 / NOP. */
#define STANDIN_CALL_VECTOR_W0 0x3C080000
#define STANDIN_CALL_VECTOR_W1_BASE 0x25080000
#define STANDIN_CALL_VECTOR_W2 0x01000008

/* ---- Kernel code (run addresses) ---- */
#define STANDIN_A0_DISPATCH 0x500  /* every A0 function returns v0 = 0 */
#define STANDIN_C0_DISPATCH 0x510  /* every C0 function returns v0 = 0 */
#define STANDIN_B0_DISPATCH 0x520  /* function number in t1, through the table */
#define STANDIN_B0_TABLE 0x580     /* STANDIN_B0_COUNT function addresses */
#define STANDIN_B0_COUNT 0x20
#define STANDIN_EXC_HANDLER 0xC80  /* the RAM vector's target */
#define STANDIN_CUSTOM_EXIT_FN 0xC88
#define STANDIN_PATCH_POINT 0xCF0  /* a NOP on the handler's normal return path */

/* B0 function numbers served by the kernel; all others return v0 = 0. */
#define STANDIN_B0_DELIVER_EVENT 0x07
#define STANDIN_B0_OPEN_EVENT 0x08
#define STANDIN_B0_CLOSE_EVENT 0x09
#define STANDIN_B0_WAIT_EVENT 0x0A
#define STANDIN_B0_TEST_EVENT 0x0B
#define STANDIN_B0_ENABLE_EVENT 0x0C
#define STANDIN_B0_DISABLE_EVENT 0x0D
#define STANDIN_B0_OPEN_THREAD 0x0E
#define STANDIN_B0_CHANGE_THREAD 0x10
#define STANDIN_B0_RETURN_FROM_EXCEPTION 0x17
#define STANDIN_B0_SET_CUSTOM_EXIT 0x19

/* ---- Kernel table pointers ---- */
#define STANDIN_PCB_PTR 0x108      /* -> PCB, whose first word is the current TCB */
#define STANDIN_TCB_BASE_PTR 0x110
#define STANDIN_TCB_BYTES_PTR 0x114
#define STANDIN_ECB_BASE_PTR 0x120
#define STANDIN_ECB_BYTES_PTR 0x124

/* ---- Kernel records (RAM, KSEG0 addresses as stored in the pointers) ---- */
#define STANDIN_KDATA 0x80009000   /* start of the records below */
#define STANDIN_PCB 0x80009000
#define STANDIN_TCB_TABLE 0x80009010
#define STANDIN_TCB_COUNT 4
#define STANDIN_TCB_SIZE 192
#define STANDIN_ECB_TABLE 0x80009400
#define STANDIN_ECB_COUNT 16
#define STANDIN_ECB_SIZE 28
#define STANDIN_ECB_SPARE 2        /* zeroed blocks after the table, for bad handles */
#define STANDIN_KDATA_END 0x80009600
#define STANDIN_EXC_STACK_TOP 0x80009FF0  /* the handler's own stack, for the callback */

/* Thread control block. */
#define STANDIN_TCB_STATUS 0
#define STANDIN_TCB_REG(r) (8 + 4 * (r))
#define STANDIN_TCB_PC 136
#define STANDIN_TCB_HI 140
#define STANDIN_TCB_LO 144
#define STANDIN_TCB_SR 148         /* with the interrupt/kernel-mode stack pushed */
#define STANDIN_TCB_CAUSE 152
#define STANDIN_TCB_IN_USE 0x4000
#define STANDIN_TCB_FREE 0x1000
#define STANDIN_THREAD_SR 0x404    /* SR word of a new thread: runs with 0x401 */
#define STANDIN_THREAD_HANDLE 0xFF000000

/* Event control block. */
#define STANDIN_ECB_CLASS 0
#define STANDIN_ECB_STATUS 4
#define STANDIN_ECB_SPEC 8
#define STANDIN_ECB_MODE 12
#define STANDIN_ECB_HANDLER 16
#define STANDIN_EV_FREE 0
#define STANDIN_EV_DISABLED 0x1000
#define STANDIN_EV_ENABLED 0x2000
#define STANDIN_EV_READY 0x4000
#define STANDIN_EV_MODE_CALL 0x1000
#define STANDIN_EV_MODE_READY 0x2000
#define STANDIN_EVENT_HANDLE 0xF1000000

/* Custom-exit buffer (B0 0x19): ra, sp, fp, s0-s7, gp. */
#define STANDIN_CX_RA 0
#define STANDIN_CX_SP 4
#define STANDIN_CX_FP 8
#define STANDIN_CX_S(n) (12 + 4 * (n))
#define STANDIN_CX_GP 44

/* ---- Kernel words (RAM, reachable as offsets from $zero) ---- */
#define STANDIN_KWORDS 0x200            /* first word; the block is zeroed at boot */
#define STANDIN_VBLANK_COUNT 0x200      /* interrupts served with line 0 (VBlank) */
#define STANDIN_LAST_CAUSE 0x204        /* Cause, EPC and SR as the handler found them */
#define STANDIN_LAST_EPC 0x208
#define STANDIN_LAST_SR 0x20C
#define STANDIN_IRQ_CALLBACK 0x210      /* program function called by the handler; 0 = none */
#define STANDIN_CUSTOM_EXIT 0x214       /* custom-exit buffer address; 0 = none */
#define STANDIN_SYSCALL_COUNT 0x218     /* SYSCALL exceptions the handler served */
#define STANDIN_SYSCALL_A0 0x21C        /* a0 of the latest one */
#define STANDIN_BEV_COUNT 0x220         /* entries of the BEV handler */
#define STANDIN_BEV_CAUSE 0x224         /* Cause, EPC and SR it found */
#define STANDIN_BEV_EPC 0x228
#define STANDIN_BEV_SR 0x22C
#define STANDIN_SHELL_MARKER 0x230      /* the shell writes STANDIN_SHELL_MARK here */
#define STANDIN_DISC_REASON 0x234      /* why the disc boot gave up (STANDIN_DISC_*); 0 = it did not */
#define STANDIN_KWORDS_END 0x240
#define STANDIN_SHELL_MARK 0x5348454C   /* "LEHS" */

/* ---- Disc boot: after the shell, with no embedded program ---- */
/* Buffers between the kernel's records and the lowest load address. */
#define STANDIN_DISC_ROOT 0x8000A000     /* the root directory's first sector */
#define STANDIN_DISC_SECTOR 0x8000A800   /* volume descriptor, SYSTEM.CNF, the PS-EXE header */
#define STANDIN_DISC_NAME 0x8000B000     /* the BOOT line's file name with ";1" */
#define STANDIN_DISC_NAME_MAX 32         /* characters kept before ";1" */
#define STANDIN_DISC_PVD_LBA 16
#define STANDIN_DISC_MODE 0x80           /* double speed, 2048-byte sectors */
#define STANDIN_DISC_LOAD_MIN 0x80010000 /* below: the kernel's area */
#define STANDIN_DISC_RAM_END 0x80200000
/* Reason words. */
#define STANDIN_DISC_NO_CNF 1            /* no SYSTEM.CNF;1 in the root directory */
#define STANDIN_DISC_NO_BOOT_LINE 2      /* SYSTEM.CNF names no cdrom: file */
#define STANDIN_DISC_NO_EXE 3            /* the file it names is not in the root directory */
#define STANDIN_DISC_BAD_MAGIC 4         /* the file is not a PS-EXE */
#define STANDIN_DISC_BAD_LOAD 5          /* load address below the limit, unaligned, or text past RAM's end */
#define STANDIN_DISC_READ_ERROR 6        /* the drive answered a read with an error */

/* ---- Mailbox of the programs run under the stand-in BIOS ---- */
#define STANDIN_MAILBOX 0x80100000

/* smoke: writes the mark at once and ends; its two helper functions are
 * called by the host tests (an event handler and an interrupt callback). */
#define STANDIN_SMOKE_MARK 0x5A0E0001
#define STANDIN_MB_SMOKE_MARK 0x00      /* STANDIN_SMOKE_MARK */
#define STANDIN_MB_SMOKE_SP 0x04        /* sp, gp, ra and SR the program started with */
#define STANDIN_MB_SMOKE_GP 0x08
#define STANDIN_MB_SMOKE_RA 0x0C
#define STANDIN_MB_SMOKE_SR 0x10
#define STANDIN_MB_EV_CALLS 0x20        /* event handler: calls, then (a0, a1) of the first four */
#define STANDIN_MB_EV_LOG 0x24
#define STANDIN_MB_EV_LOG_MAX 4
#define STANDIN_MB_CB_CALLS 0x50        /* interrupt callback: calls and the sp it saw */
#define STANDIN_MB_CB_SP 0x54

/* vblank120: waits for the kernel's VBlank count to reach 120. */
#define STANDIN_VBLANK120_TARGET 120
#define STANDIN_VBLANK120_DONE 0x7B1A0120
#define STANDIN_MB_VB_COUNT 0x00        /* the count it saw (>= 120) */
#define STANDIN_MB_VB_DONE 0x04         /* STANDIN_VBLANK120_DONE */

/* tramp_vblank: the interrupt callback installed through a trampoline the
 * program writes at run time (J to the callback, the callback's index in
 * the delay slot); waits for STANDIN_TV_FRAMES VBlanks. */
#define STANDIN_TV_FRAMES 300
#define STANDIN_TV_INDEX 3
#define STANDIN_TV_TRAMP 0x80180000     /* RAM no code of the program covers */
#define STANDIN_TV_DONE 0x7A3B0300
#define STANDIN_MB_TV_DONE 0x00         /* STANDIN_TV_DONE */
#define STANDIN_MB_TV_VBLANKS 0x04      /* the kernel's count it saw */
#define STANDIN_MB_TV_CALLS 0x08        /* callback calls */
#define STANDIN_MB_TV_BAD 0x0C          /* calls whose a0 was not the index */
#define STANDIN_MB_TV_LAST_BAD 0x10     /* the a0 of the latest of those */

/* threads: thread A (TCB 0) and thread B (opened by A). Each step appends
 * its code to the log; the expected order is A0 B1 A1 B2 A2. */
#define STANDIN_MB_TH_COUNT 0x00        /* log length */
#define STANDIN_MB_TH_LOG 0x04          /* log words */
#define STANDIN_TH_A_START 0xA000       /* A, before opening B */
#define STANDIN_TH_B_FIRST 0xB001       /* B, after its VBlanks; then back to A */
#define STANDIN_TH_A_BACK 0xA001        /* A, after B switched back; then to B again */
#define STANDIN_TH_B_AGAIN 0xB002       /* B, resumed; then returns from its entry */
#define STANDIN_TH_A_END 0xA002         /* A, resumed when B ended; then ends the run */
#define STANDIN_MB_TH_HANDLE 0x20       /* OpenThread's result for B */
#define STANDIN_MB_TH_B_SP 0x24         /* sp, gp and ra B started with */
#define STANDIN_MB_TH_B_GP 0x28
#define STANDIN_MB_TH_B_RA 0x2C
#define STANDIN_MB_TH_VB_START 0x30     /* kernel VBlank count when B began waiting... */
#define STANDIN_MB_TH_VB_END 0x34       /* ...and when it stopped (>= start + 3) */
#define STANDIN_TH_B_STACK 0x801F0000
#define STANDIN_TH_VBLANKS 3

/* statesave: sets state in every device and memory, runs to VBlank
 * STANDIN_ST_FRAMES folding each new count into s7, then reports. */
#define STANDIN_ST_FRAMES 90
#define STANDIN_ST_DONE 0x5A7E0090
#define STANDIN_ST_RAM 0x80120000       /* pattern area, one word written per frame */
#define STANDIN_ST_RAM_BYTES 0x4000
#define STANDIN_MB_ST_DONE 0x00
#define STANDIN_MB_ST_S(n) (0x04 + 4 * (n))  /* s0-s7 at the end */
#define STANDIN_MB_ST_RAM_SUM 0x24      /* word sum of the pattern area */
#define STANDIN_MB_ST_SCRATCH_SUM 0x28  /* word sum of the scratchpad */
#define STANDIN_MB_ST_VRAM 0x2C         /* two pixels of the filled rectangle, through GPUREAD */
#define STANDIN_MB_ST_GPUSTAT 0x30      /* GPUSTAT & 0x007F0000 (display mode) */
#define STANDIN_MB_ST_T2_MODE 0x34      /* root counter 2: mode bits 0-9, target */
#define STANDIN_MB_ST_T2_TARGET 0x38
#define STANDIN_MB_ST_IMASK 0x3C
#define STANDIN_MB_ST_DPCR 0x40
#define STANDIN_MB_ST_SPU_VOL 0x44      /* main volume right << 16 | left */
#define STANDIN_MB_ST_SIO 0x48          /* baud << 16 | mode */
#define STANDIN_MB_ST_VBLANKS 0x4C
#define STANDIN_MB_ST_WORDS 20

/* spu_play: uploads a looping ADPCM block through the SPU's FIFO, keys
 * voice 0 on right after the kernel's VBlank count changes, and
 * STANDIN_SPU_WAIT counts later stores ENDX, keys the voice off and ends. */
#define STANDIN_SPU_DONE 0x5B0A0001
#define STANDIN_SPU_WAIT 4
#define STANDIN_SPU_BLOCK 0x1000        /* sound-RAM address of the block */
#define STANDIN_MB_SPU_DONE 0x00        /* STANDIN_SPU_DONE */
#define STANDIN_MB_SPU_START_VB 0x04    /* the count it waited to change */
#define STANDIN_MB_SPU_KEYON_VB 0x08    /* the count it keyed on at */
#define STANDIN_MB_SPU_KEYOFF_VB 0x0C   /* the count it keyed off at */
#define STANDIN_MB_SPU_ENDX 0x10        /* ENDX bits 0-15 before the key off */
/* cdrom: get status, get ID and test 0x20 through the CD-ROM registers,
 * polled with the CD-ROM line masked. One record per response. */
#define STANDIN_CDROM_DONE 0xCD0000D0
#define STANDIN_MB_CD_DONE 0x00         /* STANDIN_CDROM_DONE */
#define STANDIN_MB_CD_COUNT 0x04        /* responses recorded */
#define STANDIN_MB_CD_RESP 0x10         /* the records */
#define STANDIN_CD_REC_TYPE 0           /* response type (flag register bits 0-2) */
#define STANDIN_CD_REC_COUNT 4          /* bytes read from the response FIFO */
#define STANDIN_CD_REC_BYTES 8          /* up to 16 bytes */
#define STANDIN_CD_REC_SIZE 24
/* cdresume: set location 00:02:16, read three sectors, pause, read again
 * without a new location (the drive goes on at the fourth), pause. Records
 * every response as cdrom does, and the first four data bytes of each
 * sector in order. */
#define STANDIN_CDRESUME_DONE 0xCD0000D1
#define STANDIN_MB_CR_DATA_COUNT 0x08   /* sectors whose bytes were read */
#define STANDIN_MB_CR_DATA 0x200        /* their first words */
/* padpoll: polls the pad on port 1 once per VBlank for STANDIN_PP_FRAMES
 * frames, then selects port 2 (no pad). Per frame, a 16-byte record: the
 * kernel's VBlank count at the poll, the pad ID, the button word, the axis
 * bytes in the order the pad sends them. */
#define STANDIN_PP_FRAMES 8
#define STANDIN_MB_PP_DONE 0x00
#define STANDIN_PP_DONE 0x9AD09011
#define STANDIN_MB_PP_PORT2_RX 0x04     /* the answer to 0x01 on port 2 */
#define STANDIN_MB_PP_PORT2_ACK 0x08    /* 1 when it was acknowledged */
#define STANDIN_MB_PP_PORT2_ISTAT 0x0C  /* I_STAT bit 7 a while later */
#define STANDIN_MB_PP_FRAME(n) (0x10 + 16 * (n))
#define STANDIN_PP_COUNT 0
#define STANDIN_PP_ID 4
#define STANDIN_PP_BUTTONS 8
#define STANDIN_PP_AXES 12              /* right X, right Y, left X, left Y (analog IDs only) */

/* cardsave: identify, write frame 64 (00..7F), write frame 65 with a bad
 * checksum, read both back (65 by a copy loop), identify again. */
#define STANDIN_MB_CS_DONE 0x00
#define STANDIN_CS_DONE 0xCA4D5A7E
#define STANDIN_MB_CS_IDENT 0x04        /* 10 answer bytes of the identify command */
#define STANDIN_MB_CS_END_W64 0x10      /* end bytes */
#define STANDIN_MB_CS_END_W65 0x14
#define STANDIN_MB_CS_END_R64 0x18
#define STANDIN_MB_CS_END_R65 0x1C
#define STANDIN_MB_CS_SUM_R64 0x20      /* checksum of the read of frame 64 */
#define STANDIN_MB_CS_IDENT2 0x24       /* 10 answer bytes of the identify at the end */
#define STANDIN_MB_CS_PC_READ 0x30      /* the store of each data byte in card_read */
#define STANDIN_MB_CS_PC_COPY 0x34      /* the store of the copy loop reading frame 65 */
#define STANDIN_MB_CS_DATA64 0x100      /* 128 bytes read from frame 64 */
#define STANDIN_MB_CS_DATA65 0x180      /* 128 bytes read from frame 65 */
/* gpu_scene: draws a semi-transparent quad mesh and a Gouraud strip through
 * GP0, then records how many words it sent. */
#define STANDIN_GPU_SCENE_DONE 0x6B05CE1E
#define STANDIN_MB_GPU_DONE 0x00        /* STANDIN_GPU_SCENE_DONE */
#define STANDIN_MB_GPU_WORDS 0x04       /* GP0 words written */
/* options: a persistent game option byte. The store at the symbol
 * opt_init writes 7 (the persisted value when one is loaded), then the
 * program adds 1 and ends; options_wait then waits on VBlanks for good. */
#define STANDIN_OPTION_BYTE 0x80100000  /* the mailbox's first byte */
#define STANDIN_OPTION_INIT 7

/* ws_screen: on a 320-wide display, the screen tests of one function and
 * two x values stored through a halfword store (symbol x_site). */
#define STANDIN_WS_DONE 0x5C3EE3D0
#define STANDIN_MB_WS_DONE 0x00         /* STANDIN_WS_DONE */
#define STANDIN_MB_WS_TESTS 0x04        /* SLTIU 320 of x -40, 380, 0x00010005 */
#define STANDIN_MB_WS_Y 0x10            /* SLTIU 224 of y 100 */
#define STANDIN_MB_WS_STORES 0x14       /* halfwords stored for x 0 and 320 */
#define STANDIN_GL_SCENE_DONE 0x6C05CE1E /* the semi-transparent rectangles scene, in STANDIN_MB_GPU_DONE */
/* padecho: polls the pad on port 1 every frame for good, keeps its last
 * answer and shows it on a 640 x 480 display: button bits 15..0 as cells
 * STANDIN_PE_BIT_W wide along the top, ID bits 7..0 as cells twice as wide
 * below, each row STANDIN_PE_ROW_H high; white for a set bit, dark grey for
 * a clear one. */
#define STANDIN_MB_PE_ID 0x00
#define STANDIN_MB_PE_BUTTONS 0x04
#define STANDIN_PE_BIT_W 32
#define STANDIN_PE_ROW_H 128

/* ovl_loader and ovl_overlay: the loader (a disc program, translated) reads
 * the overlay, a flat binary linked at STANDIN_OVL_BASE, from the disc's
 * first file by CD-ROM DMA, calls its functions through the table of
 * addresses at its start: STANDIN_OVL_ROUNDS rounds with interrupts off
 * (ovl_timer among them: its result holds guest time), then one round per
 * frame for STANDIN_OVL_FRAMES frames with VBlank on, each frame starting
 * with the wait for the next VBlank. Its mailbox lies outside the overlay's
 * pages. */
#define STANDIN_OVL_BASE 0x80100000
#define STANDIN_OVL_LBA 21              /* the disc's first file: the root directory is sector 20 */
#define STANDIN_OVL_SECTORS 2           /* one page */
#define STANDIN_OVL_ROUNDS 32
#define STANDIN_OVL_FRAMES 60
#define STANDIN_OVL_DONE 0x0E1A0D0E
#define STANDIN_OVL_MAILBOX 0x80140000
/* Table slots (words at STANDIN_OVL_BASE). */
#define STANDIN_OVL_FN_SUM 0            /* (n) -> sum of (i*i) ^ (i << 3), i < n */
#define STANDIN_OVL_FN_MEM 1            /* (src, dst, words) -> sum of the words written */
#define STANDIN_OVL_FN_SWITCH 2         /* (case, x) -> one of eight operations on x */
#define STANDIN_OVL_FN_UNALIGNED 3      /* (buffer) -> the word at +1, also stored at +7 */
#define STANDIN_OVL_FN_GTE 4            /* (x, y) -> leading-bit count of x ^ y through GTE registers */
#define STANDIN_OVL_FN_CALLBACK 5       /* (x, fn) -> 2 * fn(x + 1) + x */
#define STANDIN_OVL_FN_WAIT 6           /* (count) -> the VBlank count once it reached count */
#define STANDIN_OVL_FN_TIMER 7          /* (n) -> root counter 2's ticks over an n-turn loop, plus 3n */
#define STANDIN_OVL_FN_COUNT 8
#define STANDIN_OVL_SUM_N 200           /* ovl_sum's n with interrupts off; 50 per frame */
#define STANDIN_OVL_MEM_WORDS 64
/* Mailbox words. */
#define STANDIN_MB_OVL_DONE 0x00        /* STANDIN_OVL_DONE */
#define STANDIN_MB_OVL_CHECK1 0x04      /* results folded, interrupts off */
#define STANDIN_MB_OVL_LAST 0x08        /* the last round's result of each function but the wait */
#define STANDIN_MB_OVL_CHECK2 0x24      /* results folded, VBlank on (the waits' counts left out) */
#define STANDIN_MB_OVL_FRAMES 0x28      /* waits made */
#define STANDIN_MB_OVL_LATE 0x2C        /* the most frames a wait returned late (0: at its VBlank) */
#define STANDIN_MB_OVL_READ 0x30        /* 1 once the overlay was read; 2 when the drive failed */
#define STANDIN_MB_OVL_TIMER 0x34       /* ovl_timer's results folded, interrupts off */
#define STANDIN_OVL_SRC 0x80140100      /* ovl_mem's source, filled by the loader... */
#define STANDIN_OVL_DST 0x80140200      /* ...and its destination */
#define STANDIN_OVL_UBUF 0x80140300     /* ovl_unaligned's buffer, 16 bytes */

#endif
