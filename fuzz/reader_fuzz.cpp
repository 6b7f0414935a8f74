// libFuzzer target: ng_find_reader on an arbitrary file with readers whose
// signature windows (offsets, lengths, texts) come from the input.
//
// The registry only grows, so a fixed set of reader records is registered
// once and each input rewrites their signatures. Each signature text is a
// buffer of exactly its length, so AddressSanitizer sees any read outside it
// or outside the head block. The reader found must be the first, in the
// order of registration, that has a signature lying wholly inside the first
// 512 bytes of the file (zeros past its end) and equal to them; the scan of a
// reader's signatures stops at the first length of 0 or less.
#include "grab-ng.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kReaders = 4;
constexpr int kSigs = 4;
constexpr int kHead = 512;

ng_reader g_readers[kReaders];
char g_path[64]; // the file by its descriptor, as it has no name left
int g_fd = -1;

void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

// Mostly small values near the head's start, some near its end (where the
// window check matters), some anywhere in the int range.
int WindowValue(FuzzedDataProvider &fdp, int lo, int hi)
{
    switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return fdp.ConsumeIntegral<int>();
    case 1:
        return fdp.ConsumeIntegralInRange<int>(kHead - 16, kHead + 16);
    default:
        return fdp.ConsumeIntegralInRange<int>(lo, hi);
    }
}

bool Matches(const ng_reader &rd, const unsigned char *head)
{
    for (int m = 0; m < kSigs && rd.mlen[m] > 0; m++) {
        int64_t off = rd.moff[m], len = rd.mlen[m];
        if (rd.magic[m] != nullptr && off >= 0 && off + len <= kHead &&
            memcmp(head + off, rd.magic[m], static_cast<size_t>(len)) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[] = "/tmp/zw-reader-fuzz-XXXXXX";
    g_fd = mkstemp(name);
    Require(g_fd >= 0 && unlink(name) == 0);
    snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
    for (ng_reader &rd : g_readers)
        Require(ng_reader_register(NG_PLUGIN_MAGIC, const_cast<char *>("fuzz"), &rd) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    std::vector<char *> texts;
    for (ng_reader &rd : g_readers) {
        for (int m = 0; m < kSigs; m++) {
            rd.moff[m] = WindowValue(fdp, -4, 40);
            rd.mlen[m] = WindowValue(fdp, -2, 12);
            rd.magic[m] = nullptr;
            if (fdp.ConsumeIntegralInRange<int>(0, 15) == 0)
                continue; // no text at all
            bool bSized = rd.mlen[m] > 0 && rd.mlen[m] <= 4 * kHead;
            size_t n = bSized ? static_cast<size_t>(rd.mlen[m]) : 0;
            std::string bytes = fdp.ConsumeBytesAsString(n);
            // zeros where the input ran out
            char *text = static_cast<char *>(calloc(n > 0 ? n : 1, 1));
            Require(text != nullptr);
            memcpy(text, bytes.data(), bytes.size());
            texts.push_back(text);
            rd.magic[m] = text;
        }
    }

    // the file is what remains, possibly longer or shorter than the head
    std::string file = fdp.ConsumeRemainingBytesAsString();
    Require(ftruncate(g_fd, 0) == 0);
    Require(pwrite(g_fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));
    unsigned char head[kHead] = {};
    memcpy(head, file.data(), file.size() < kHead ? file.size() : kHead);

    const ng_reader *expect = nullptr;
    for (const ng_reader &rd : g_readers)
        if (expect == nullptr && Matches(rd, head))
            expect = &rd;
    Require(ng_find_reader(g_path) == expect);
    for (char *text : texts)
        free(text);
    return 0;
}
