// libFuzzer target: the simulated camera's option text, through
// zwsim_configure and through the parser behind it.
//
// The input is the option text (up to its first NUL). Any crash, sanitizer
// report or hang is a finding; besides, every broken promise traps:
//   - zwsim_configure answers 0 or -1, the same as the parser;
//   - a refused text leaves the parser's output untouched;
//   - an accepted one gives a configuration inside the documented ranges.
#include "sim-model.h"
#include "zwcamsim.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

bool Terminated(const char *s, size_t n)
{
    return memchr(s, '\0', n) != nullptr;
}

void CheckAccepted(const sim_config &c)
{
    Require(c.minw >= 1 && c.minw <= c.maxw && c.maxw <= SIM_MAX_SIDE);
    Require(c.minh >= 1 && c.minh <= c.maxh && c.maxh <= SIM_MAX_SIDE);
    Require(c.frames >= 1 && c.frames <= SIM_MAX_FRAMES);
    Require(c.report_frames >= 0 && c.report_frames <= SIM_MAX_REPORT);
    Require(c.mode >= SIM_MODE_MMAP && c.mode <= SIM_MODE_NOCAP);
    Require(c.layout >= SIM_LAYOUT_GB && c.layout <= SIM_LAYOUT_RG);
    Require(c.scene >= SIM_SCENE_CHART && c.scene <= SIM_SCENE_GRADIENT);
    Require(c.palettes < (1u << 17));
    Require(c.fps <= 1000 && c.snap >= 0 && c.snap <= 3);
    Require(c.type >= 0 && c.product >= 0 && c.product <= 0xffff);
    Require(c.vendor >= 0 && c.vendor <= 0xffff && c.signal <= 0xffff);
    Require(c.fbuf_width >= 0 && c.fbuf_width <= 0xffff);
    Require(c.fbuf_height >= 0 && c.fbuf_height <= 0xffff);
    Require(c.fbuf_depth >= 0 && c.fbuf_depth <= 64 && c.fbuf_bpl >= 0);
    Require(c.unplug >= -1 && c.unplug <= INT_MAX);
    Require(Terminated(c.name, sizeof c.name) && Terminated(c.journal, sizeof c.journal));
    Require(c.nfaults >= 0 && c.nfaults <= SIM_MAX_FAULTS);
    for (int i = 0; i < c.nfaults; i++) {
        Require(c.faults[i].req >= 0 && c.faults[i].req < SIM_REQ_COUNT);
        // a name of the table, or a number the journal prints as it is
        Require(c.faults[i].err > 0 && c.faults[i].err < 4096);
    }
    // the frame memory VIDIOCGMBUF reports must fit an int
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t frame = (uint64_t{static_cast<uint32_t>(c.maxw)} * static_cast<uint32_t>(c.maxh) * 4 +
                      page - 1) / page * page;
    Require(frame * static_cast<uint64_t>(sim_mem_frames(&c)) <= INT_MAX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);

    sim_config cfg;
    memset(&cfg, 0xa5, sizeof cfg);
    sim_config untouched = cfg;
    int rc = sim_config_parse(text.c_str(), &cfg);
    Require(rc == 0 || rc == -1);
    if (rc == 0)
        CheckAccepted(cfg);
    else
        Require(memcmp(&cfg, &untouched, sizeof cfg) == 0);

    Require(zwsim_configure(text.c_str()) == rc);
    return 0;
}
