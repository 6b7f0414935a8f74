// Small images and tables shared by the image-library tests.
#ifndef ZW_TESTS_PIX_FIXTURES_H
#define ZW_TESTS_PIX_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pix {

using Bytes = std::vector<uint8_t>;

inline Bytes identity_lut()
{
    Bytes l(256);
    for (int i = 0; i < 256; i++)
        l[i] = uint8_t(i);
    return l;
}

// A destination's earlier contents: no two neighbouring bytes alike, so any
// byte written or moved shows.
inline Bytes pattern_fill(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 37 + 11);
    return b;
}

inline Bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &v : b)
        v = uint8_t(rng());
    return b;
}

} // namespace pix

#endif
