// What the simulated sensor sees: a scene rendered once per configuration at
// the full sensor size, read out through the window, mosaiced to the sensor's
// Bayer layout and passed through the camera's image controls. A frame so
// drawn is kept for its window and settings, and every later frame with the
// same ones is a copy of it with its own sequence stamp.
#include "sim-model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

namespace {

/* scene cache: RGB, maxw x maxh, for the configuration it was made for */
unsigned char *g_scene;
int g_scene_w, g_scene_h;

/* colours of the chart's 6 x 4 patches, row by row */
const unsigned char k_patches[24][3] = {
    {200, 30, 30},   {30, 170, 40},   {30, 50, 190},   {220, 200, 40},
    {190, 40, 170},  {40, 180, 200},  {230, 120, 20},  {100, 40, 140},
    {120, 120, 30},  {20, 110, 110},  {230, 150, 170}, {120, 70, 40},
    {120, 160, 220}, {150, 210, 70},  {20, 30, 90},    {110, 20, 30},
    {200, 170, 120}, {80, 90, 110},   {255, 255, 255}, {200, 200, 200},
    {150, 150, 150}, {100, 100, 100}, {50, 50, 50},    {0, 0, 0},
};

/* colour channel of each sensor position: [layout - 1][row & 1][column & 1] */
const unsigned char k_mosaic[4][2][2] = {
    {{SIM_G2, SIM_B}, {SIM_R, SIM_G1}},  /* GB */
    {{SIM_G1, SIM_R}, {SIM_B, SIM_G2}},  /* GR */
    {{SIM_B, SIM_G2}, {SIM_G1, SIM_R}},  /* BG */
    {{SIM_R, SIM_G1}, {SIM_G2, SIM_B}},  /* RG */
};

/* scene component (0 red, 1 green, 2 blue) of each channel */
const unsigned char k_component[4] = {0, 1, 1, 2};

/* light noise of the chart: -2..2, a fixed function of seed and position */
int noise(unsigned seed, unsigned x, unsigned y)
{
    unsigned h = seed * 0x9E3779B1u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return (int)(h % 5) - 2;
}

unsigned char clamp255(int v)
{
    return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
}

void chart_pixel(const sim_config *cfg, int x, int y, unsigned char *rgb)
{
    int w = cfg->maxw, h = cfg->maxh;
    int ramp = w > 1 ? x * 255 / (w - 1) : 0;
    if (y < h / 2) {
        memcpy(rgb, k_patches[(y * 8 / h) * 6 + x * 6 / w], 3);
    } else {
        int band = (y - h / 2) * 5 / (h - h / 2);
        static const unsigned char masks[4][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int i = 0; i < 3; i++)
            rgb[i] = band < 4 ? (unsigned char)(masks[band][i] * ramp)
                              : (unsigned char)((x / 16) % 2 ? 0 : 255);
    }
    for (int i = 0; i < 3; i++)
        rgb[i] = clamp255(rgb[i] + noise(cfg->seed, (unsigned)x, (unsigned)y));
}

void scene_pixel(const sim_config *cfg, int x, int y, unsigned char *rgb)
{
    switch (cfg->scene) {
    case SIM_SCENE_FLAT:
        memcpy(rgb, cfg->flat, 3);
        break;
    case SIM_SCENE_GRADIENT:
        rgb[0] = (unsigned char)(cfg->maxw > 1 ? x * 255 / (cfg->maxw - 1) : 0);
        rgb[1] = (unsigned char)(cfg->maxh > 1 ? y * 255 / (cfg->maxh - 1) : 0);
        rgb[2] = (unsigned char)(255 - rgb[0]);
        break;
    default:
        chart_pixel(cfg, x, y, rgb);
        break;
    }
}

const unsigned char *scene(const sim_config *cfg)
{
    if (g_scene)
        return g_scene;
    size_t n = (size_t)cfg->maxw * (size_t)cfg->maxh * 3;
    g_scene = (unsigned char *)malloc(n);
    if (!g_scene)
        return NULL;
    g_scene_w = cfg->maxw;
    g_scene_h = cfg->maxh;
    unsigned char *p = g_scene;
    for (int y = 0; y < cfg->maxh; y++)
        for (int x = 0; x < cfg->maxw; x++, p += 3)
            scene_pixel(cfg, x, y, p);
    return g_scene;
}

/* Output value of every scene value in every channel. */
void build_luts(const sim_effects *fx, unsigned char lut[4][256])
{
    for (int c = 0; c < 4; c++) {
        long long num = (long long)fx->exposure_us * (16 + fx->gain) * (16 + fx->chan_gain[c]);
        int black = fx->blackcal ? 0 : fx->black[c];
        for (int s = 0; s < 256; s++) {
            long long v = s * num / 2560000 + black;
            v <<= fx->adc_level;
            lut[c][s] = (unsigned char)(v > 255 ? 255 : v);
        }
    }
}

/* Bytes of one pixel of palette `pal` for scene colour rgb. */
int pixel_bytes(unsigned pal, const unsigned char lut[4][256], const unsigned char *rgb,
                unsigned char *o)
{
    unsigned r = lut[SIM_R][rgb[0]], g = lut[SIM_G1][rgb[1]], b = lut[SIM_B][rgb[2]];
    unsigned v;
    switch (pal) {
    case 3:  /* RGB565, little-endian */
        v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        o[0] = (unsigned char)v;
        o[1] = (unsigned char)(v >> 8);
        return 2;
    case 6:  /* RGB555, little-endian */
        v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        o[0] = (unsigned char)v;
        o[1] = (unsigned char)(v >> 8);
        return 2;
    case 4:  /* RGB24: blue, green, red in memory */
    case 5:  /* RGB32: blue, green, red, 0 */
        o[0] = (unsigned char)b;
        o[1] = (unsigned char)g;
        o[2] = (unsigned char)r;
        o[3] = 0;
        return pal == 4 ? 3 : 4;
    default:
        return 0;
    }
}

bool is_mosaic(unsigned pal) { return pal == 1 || pal == 12; }

/* a JPEG's headers beside its coded data */
const size_t k_jpeg_headroom = 2048;

unsigned char clamp_byte(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }

/* One row of the frame as red, green, blue through the controls. */
void rgb_row(const sim_config *cfg, const unsigned char *sc, const unsigned char lut[4][256],
             unsigned x0, unsigned sy, unsigned width, unsigned char *rgb)
{
    const unsigned w = (unsigned)cfg->maxw;
    const unsigned char *line = sc + (size_t)sy * w * 3;
    for (unsigned col = 0; col < width; col++) {
        const unsigned char *p = line + (size_t)((x0 + col) % w) * 3;
        rgb[3 * col] = lut[SIM_R][p[0]];
        rgb[3 * col + 1] = lut[SIM_G1][p[1]];
        rgb[3 * col + 2] = lut[SIM_B][p[2]];
    }
}

/* YUYV 4:2:2, studio range (BT.601): each pair of pixels shares the
 * average of their colour differences; an odd last pixel pairs with itself. */
void yuyv_row(const unsigned char *rgb, unsigned width, unsigned char *out)
{
    for (unsigned col = 0; col < width; col += 2) {
        const unsigned char *a = rgb + 3 * col;
        const unsigned char *b = col + 1 < width ? a + 3 : a;
        int y[2], u = 0, v = 0;
        const unsigned char *px[2] = {a, b};
        for (int i = 0; i < 2; i++) {
            int r = px[i][0], g = px[i][1], bl = px[i][2];
            y[i] = ((66 * r + 129 * g + 25 * bl + 128) >> 8) + 16;
            u += ((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128;
            v += ((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128;
        }
        unsigned char *o = out + 2 * col;
        o[0] = clamp_byte(y[0]);
        o[1] = clamp_byte(u / 2);
        if (col + 1 < width) {
            o[2] = clamp_byte(y[1]);
            o[3] = clamp_byte(v / 2);
        }
    }
}

/* A baseline JPEG of the frame, 4:2:0, quality 85, with a comment segment of
 * 4 bytes right after the headers for the sequence stamp. Its length, and in
 * *stamp where the stamp's bytes are; 0 when it does not fit in `size`. */
size_t encode_jpeg(const sim_config *cfg, const unsigned char *sc, const unsigned char lut[4][256],
                   unsigned x0, unsigned y0, unsigned width, unsigned height, unsigned char *out,
                   size_t size, size_t *stamp)
{
    unsigned char *rgb = (unsigned char *)malloc((size_t)width * 3);
    if (!rgb)
        return 0;
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char *mem = NULL;
    unsigned long len = 0;
    jpeg_mem_dest(&ci, &mem, &len);
    ci.image_width = width;
    ci.image_height = height;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 85, TRUE);
    jpeg_start_compress(&ci, TRUE);
    const unsigned char zero[4] = {0, 0, 0, 0};
    jpeg_write_marker(&ci, JPEG_COM, zero, 4);
    for (unsigned row = 0; row < height; row++) {
        rgb_row(cfg, sc, lut, x0, (y0 + row) % (unsigned)cfg->maxh, width, rgb);
        JSAMPROW r = rgb;
        jpeg_write_scanlines(&ci, &r, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    free(rgb);
    size_t n = 0;
    *stamp = 0;
    for (size_t i = 2; mem && i + 8 <= len && !*stamp; i++)
        if (mem[i] == 0xff && mem[i + 1] == 0xfe && mem[i + 2] == 0 && mem[i + 3] == 6)
            *stamp = i + 4;
    if (mem && len <= size && *stamp) {
        memcpy(out, mem, len);
        n = len;
    }
    free(mem);
    return n;
}

}  // namespace

void sim_effects_defaults(sim_effects *fx)
{
    memset(fx, 0, sizeof *fx);
    fx->exposure_us = 10000;
}

size_t sim_frame_bytes(unsigned palette, unsigned width, unsigned height)
{
    size_t pixels = (size_t)width * height;
    if (palette == SIM_PIX_YUYV)
        return pixels * 2;
    if (palette == SIM_PIX_MJPEG)
        return pixels * 3 + k_jpeg_headroom;  /* more than any JPEG of it takes */
    return pixels * (size_t)sim_palette_depth(palette) / 8;
}

namespace {

/* Frames drawn so far, each for one window, size, palette and set of
 * controls: a frame is then a copy of one plus its sequence stamp, so the
 * simulator delivers as fast as memory allows. Two are kept, for a program
 * that alternates between two settings (a preview and a snapshot). */
struct frame_key {
    unsigned x0, y0, palette, width, height;
    sim_effects fx;
};

struct drawn_frame {
    frame_key key;
    unsigned char *bytes;  /* the palette's bytes of the whole frame */
    size_t size;
    size_t stamp;          /* where the sequence stamp goes */
    unsigned long used;    /* for dropping the least recently used */
};

drawn_frame g_drawn[2];
unsigned long g_uses;

/* Every byte of a frame, as the palette's pixels give them: the mosaic for
 * GREY and RAW, the scene through the controls for the RGB palettes, 0x80
 * for every other palette. */
size_t draw(const sim_config *cfg, const unsigned char *sc, const frame_key &k,
            unsigned char *out, size_t size, size_t *stamp)
{
    unsigned char lut[4][256];
    build_luts(&k.fx, lut);
    *stamp = 0;
    if (k.palette == SIM_PIX_MJPEG)
        return encode_jpeg(cfg, sc, lut, k.x0, k.y0, k.width, k.height, out, size, stamp);
    if (k.palette == SIM_PIX_YUYV) {
        unsigned char *rgb = (unsigned char *)malloc((size_t)k.width * 3);
        for (unsigned row = 0; rgb && row < k.height; row++) {
            rgb_row(cfg, sc, lut, k.x0, (k.y0 + row) % (unsigned)cfg->maxh, k.width, rgb);
            yuyv_row(rgb, k.width, out + (size_t)row * k.width * 2);
        }
        free(rgb);
        return rgb ? size : 0;
    }
    size_t pos = 0;
    unsigned palette = k.palette;
    bool drawn = is_mosaic(palette) || palette == 3 || palette == 4 || palette == 5 ||
                 palette == 6;
    const unsigned w = (unsigned)cfg->maxw, h = (unsigned)cfg->maxh;
    const unsigned char(*chan)[2] = k_mosaic[cfg->layout - 1];
    for (unsigned row = 0; drawn && row < k.height && pos < size; row++) {
        unsigned sy = (k.y0 + row) % h;
        const unsigned char *line = sc + (size_t)sy * w * 3;
        for (unsigned col = 0; col < k.width && pos < size; col++) {
            unsigned sx = (k.x0 + col) % w;
            const unsigned char *rgb = line + (size_t)sx * 3;
            if (is_mosaic(palette)) {
                int c = chan[sy & 1][sx & 1];
                out[pos++] = lut[c][rgb[k_component[c]]];
                continue;
            }
            unsigned char px[4];
            int n = pixel_bytes(palette, lut, rgb, px);
            for (int i = 0; i < n && pos < size; i++)
                out[pos++] = px[i];
        }
    }
    if (pos < size)
        memset(out + pos, 0x80, size - pos);
    return size;
}

void forget_drawn(void)
{
    for (drawn_frame &d : g_drawn) {
        free(d.bytes);
        d = drawn_frame();
    }
}

/* The frame for key k, drawn now when it is not among the kept ones; NULL
 * when memory ran out. */
const drawn_frame *drawn_for(const sim_config *cfg, const frame_key &k)
{
    drawn_frame *oldest = &g_drawn[0];
    for (drawn_frame &d : g_drawn) {
        if (d.bytes && memcmp(&d.key, &k, sizeof k) == 0) {
            d.used = ++g_uses;
            return &d;
        }
        if (d.used < oldest->used)
            oldest = &d;
    }
    const unsigned char *sc = scene(cfg);
    size_t size = sim_frame_bytes(k.palette, k.width, k.height);
    unsigned char *bytes = sc && size ? (unsigned char *)malloc(size) : NULL;
    if (!bytes)
        return NULL;
    size_t stamp;
    size = draw(cfg, sc, k, bytes, size, &stamp);
    if (!size) {
        free(bytes);
        return NULL;
    }
    free(oldest->bytes);
    *oldest = {k, bytes, size, stamp, ++g_uses};
    return oldest;
}

}  // namespace

void sim_scene_forget(void)
{
    free(g_scene);
    g_scene = NULL;
    forget_drawn();
}

size_t sim_render(const sim_config *cfg, const sim_effects *fx, unsigned x0, unsigned y0,
                  unsigned seq, unsigned palette, unsigned width, unsigned height,
                  unsigned char *out, size_t len)
{
    size_t stamp = 0;
    if (g_scene && (g_scene_w != cfg->maxw || g_scene_h != cfg->maxh))
        sim_scene_forget();
    /* render=0 leaves the frame's bytes as they are, for measuring what
     * the rest of a capture costs */
    if (!cfg->norender) {
        frame_key k;
        memset(&k, 0, sizeof k);  /* compared as bytes */
        k.x0 = x0;
        k.y0 = y0;
        k.palette = palette;
        k.width = width;
        k.height = height;
        k.fx = *fx;
        const drawn_frame *d = drawn_for(cfg, k);
        size_t n = d ? (len < d->size ? len : d->size) : 0;
        if (n)
            memcpy(out, d->bytes, n);
        if (palette == SIM_PIX_MJPEG) {
            /* a JPEG holds its own length; one that did not fit is no frame */
            if (!d || n < d->size)
                return 0;
            len = n;
            stamp = d->stamp;
        } else if (n < len) {
            /* whatever the palette's pixels do not cover */
            memset(out + n, 0x80, len - n);
        }
    }
    for (unsigned i = 0; i < 4 && stamp + i < len; i++)
        out[stamp + i] = (unsigned char)(seq >> (8 * i));
    return len;
}
