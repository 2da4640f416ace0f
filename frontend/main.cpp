// Program entry: loads the BIOS, builds the CPU context and runs the guest
// from the reset vector until the scheduler loop has nothing left to run.
// Headless; the windowed front end replaces this.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/bios_hook.h"
#include "core/crc32.h"
#include "core/function_entry.h"
#include "frontend/snapshot.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/interp.h"
#include "core/precise_slice.h"
#include "core/psx_core.h"
#include "core/threads.h"
#include "core/timers.h"
#include "devices/spu.h"
#include "devices/cdrom.h"
#include "devices/disc_info.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "diagnostics/crash.h"
#include "diagnostics/trace.h"
#include "frontend/config.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"

namespace {

constexpr const char *kDefaultBios = "bios/SCPH1001.BIN";
constexpr uint32_t kExpectedBiosCrc = 0x37157331;

void usage() { std::fprintf(stderr, "usage: corvane [--bios PATH] [--game GAME.toml] [--disc PATH] [BIOS]\n"); }

// Counts host frames; no guest cycles pass while it runs.
void frame_callback() { g_psx_frame_count++; }

// An environment switch that overrides a setting: on unless empty or "0...".
bool env_switch(const char *name, bool fallback) {
    const char *v = std::getenv(name);
    if (!v) return fallback;
    return *v != '\0' && *v != '0';
}

// Lives for the whole run: nothing after the context is built moves it.
CpuContext g_ctx;
// "--disc", else the game's first disc; empty for none.
std::string g_disc;

// Resets the drive with the disc and answers get-ID with the disc's region.
void open_disc() {
    psx_cdrom_reset(g_disc.empty() ? nullptr : g_disc.c_str());
    if (g_disc.empty()) return;
    const DiscInfo info = psx_disc_identify(g_disc, "", 0, false, false);
    if (info.region == "PAL") psx_cdrom_set_region("SCEE");
    else if (info.region == "NTSC-J") psx_cdrom_set_region("SCEI");
    else if (info.region == "NTSC-U") psx_cdrom_set_region("SCEA");
    if (!info.region.empty())
        std::printf("corvane: disc region %s (serial %s)\n", info.region.c_str(), info.serial.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::fprintf(stderr, "corvane: main() entered\n");
    psx_crash_install();

    const char *bios = kDefaultBios;
    const char *game = nullptr;
    const char *disc = nullptr;
    for (int i = 1; i < argc; i++) {
        const bool is_bios = std::strcmp(argv[i], "--bios") == 0, is_game = std::strcmp(argv[i], "--game") == 0;
        const bool is_disc = std::strcmp(argv[i], "--disc") == 0;
        if (is_bios || is_game || is_disc) {
            if (i + 1 >= argc) {
                usage();
                return 1;
            }
            if (is_bios) bios = argv[++i];
            else if (is_game) game = argv[++i];
            else disc = argv[++i];
        } else if (argv[i][0] == '-') {
            usage();
            return 1;
        } else {
            bios = argv[i];
        }
    }

    uint32_t entry_pc = 0;
    bool fast_boot = false, hle = true, keep_intro = false;
    bool spu_hq = false;
    std::string disc_speed;
    uint32_t instant_per_frame = 0;
    if (game) {
        try {
            const GameConfig cfg = psx_config_load_game(game);
            entry_pc = cfg.entry_pc;
            fast_boot = cfg.runtime.fast_boot;
            hle = cfg.runtime.bios_hle;
            keep_intro = cfg.runtime.bios_hle_keep_intro;
            spu_hq = cfg.runtime.spu_hq;
            disc_speed = cfg.runtime.disc_speed.value_or("");
            instant_per_frame = cfg.runtime.instant_max_per_frame.value_or(0);
            psx_sched_set_hle_default(cfg.runtime.hle_scheduler);
            if (!disc && !cfg.discs.empty()) g_disc = cfg.discs.front().string();
            std::printf("corvane: loaded game config %s (%s, %s)\n", game, cfg.name.c_str(), cfg.id.c_str());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "corvane: failed to load --game %s: %s\n", game, e.what());
            return 1;
        }
    }

    if (disc) g_disc = disc;

    std::printf("corvane runtime: loading BIOS from %s\n", bios);
    psx_mem_load_bios(bios);
    const uint32_t crc = psx_crc32(g_psx_bios, PSX_BIOS_SIZE);
    if (crc != kExpectedBiosCrc)
        std::printf("corvane: BIOS crc32 %08X differs from the expected %08X\n", crc, kExpectedBiosCrc);

    psx_gpu_reset();
    psx_dma_reset();
    psx_mdec_reset();
    psx_timer_reset();
    psx_irq_reset();
    psx_spu_set_hq(spu_hq);
    if (spu_hq) std::printf("corvane: SPU float-shadow enabled (verified-enhancement)\n");
    psx_spu_reset();
    open_disc();
    // The configured speed takes over when the game's own executable starts.
    psx_cdrom_set_configured_speed(disc_speed == "instant" ? 0 : disc_speed == "4x" ? 4 : disc_speed == "2x" ? 2 : 1);
    if (instant_per_frame > 0) psx_cdrom_set_instant_rate((int32_t)instant_per_frame);
    std::printf("corvane: disc_speed=%s (applied post-BIOS, instant budget %d/frame)\n", disc_speed.c_str(),
                psx_cdrom_instant_rate());
    psx_sio_reset();
    psx_pad_connect(0);  // a digital pad on port 1
    if (entry_pc != 0) psx_boot_trigger_set(entry_pc);
    psx_gpu_set_frame_callback(frame_callback);

    std::memset(&g_ctx, 0, sizeof g_ctx);
    CpuContext *ctx = &g_ctx;
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    psx_icache_reset();
    ctx->read32 = psx_mem_read32;
    ctx->write32 = psx_mem_write32;
    ctx->read16 = psx_mem_read16;
    ctx->write16 = psx_mem_write16;
    ctx->read8 = psx_mem_read8;
    ctx->write8 = psx_mem_write8;
    psx_overlay_install_ctx_hooks(ctx);
    // A boot state is written once, when the game's entry is first reached.
    const char *boot_state = std::getenv("PSX_BOOT_STATE");
    if (entry_pc != 0 && boot_state && *boot_state)
        psx_snapshot_set_boot_state_path(boot_state, psx_mem_bios_checksum(), entry_pc);

    hle = env_switch("PSX_BIOS_HLE", hle);
    keep_intro = env_switch("PSX_BIOS_HLE_KEEP_INTRO", keep_intro);
    if (hle && !keep_intro) psx_bios_hook_install(1, entry_pc != 0);
    else psx_bios_hook_install(hle, entry_pc != 0 && fast_boot);
    std::printf("corvane: bios_backend=%s  bios_boot=%s\n", psx_bios_backend_name(),
                psx_bios_hle_boot_on() ? "HLE (shell skipped)" : "LLE (real intro)");

    ctx->pc = 0xBFC00000u;
    ctx->cop0[PSX_COP0_SR] = 0x00400000u;
    psx_mem_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_trace_set_cpu(ctx);
    std::printf("corvane runtime: executing from PC=0x%08X\n", ctx->pc);
    std::printf("corvane: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_sched_hle_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    psx_sched_run(ctx);

    if (std::getenv("PSX_EXIT_HALT"))
        psx_crash_exit("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("corvane runtime: execution completed, PC=0x%08X\n", ctx->pc);
    std::printf("corvane runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_psx_slice_fired, (unsigned long long)g_psx_slice_irq_taken,
                (unsigned long long)g_psx_dirty_insns, g_psx_slice_diag_exit_pc, g_psx_slice_diag_reason,
                g_psx_slice_diag_iter, g_psx_slice_diag_dispatchable, g_psx_slice_diag_dirty, g_psx_slice_diag_in_text,
                g_psx_slice_diag_want);
    std::printf("corvane runtime: %llu frames, %llu VBlank interrupts delivered\n",
                (unsigned long long)g_psx_frame_count, (unsigned long long)g_psx_vblank_deliver_count);
    return 0;
}
