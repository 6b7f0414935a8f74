// Capture core: plugin registries, register calls and the lookups over them.
#include "grab-ng.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C" {

/* Empty at load time as plain data: no code runs when the library loads. */
struct list_head ng_conv = LIST_HEAD_INIT(ng_conv);
// An empty head links to itself, so a walk over a registry with no entries ends at once and its
// lookup returns NULL.
struct list_head ng_aconv = LIST_HEAD_INIT(ng_aconv);
struct list_head ng_filters = LIST_HEAD_INIT(ng_filters);
struct list_head ng_writers = LIST_HEAD_INIT(ng_writers);
struct list_head ng_readers = LIST_HEAD_INIT(ng_readers);
struct list_head ng_vid_drivers = LIST_HEAD_INIT(ng_vid_drivers);
struct list_head ng_dsp_drivers = LIST_HEAD_INIT(ng_dsp_drivers);
struct list_head ng_mix_drivers = LIST_HEAD_INIT(ng_mix_drivers);

} // extern "C"

/* ------------------------------------------------------------------ */
/* registering                                                         */

static struct list_head *const ng_registries[] = {
    &ng_conv,    &ng_aconv,      &ng_filters,     &ng_writers,
    &ng_readers, &ng_vid_drivers, &ng_dsp_drivers, &ng_mix_drivers,
};

// Plugin and driver names may be NULL, which printf's %s does not accept.
static const char *ng_text(const char *s)
{
    return s != NULL ? s : "(null)";
}

static int ng_check_magic(int magic, const char *plugname)
{
    // The magic has to match exactly. The register calls test it before they link anything, since
    // the lookups later read the records by the struct layouts this library was built with.
    if (magic == NG_PLUGIN_MAGIC)
        return 0;
    fprintf(stderr, "ERROR: plugin magic mismatch [telvu=%d,%s=%d]\n",
            NG_PLUGIN_MAGIC, ng_text(plugname), magic);
    return -1;
}

/* A record's link needs no initial value, so whether it is linked can only
 * be told by looking for it. Linking it a second time would cut the list. */
static bool ng_is_linked(const struct list_head *link)
{
    // Looks through all the registries, not just the one being registered to, because a record has
    // a single link and can sit in one list only. The link is compared by address and never read,
    // so it may hold anything.
    for (struct list_head *head : ng_registries) {
        const struct list_head *item;
        list_for_each(item, head)
            if (item == link)
                return true;
    }
    return false;
}

static int ng_refuse_linked(const struct list_head *link, const char *plugname)
{
    if (!ng_is_linked(link))
        return 0;
    fprintf(stderr, "ERROR: plugin %s: record is registered already\n", ng_text(plugname));
    return -1;
}

static int ng_register_one(int magic, const char *plugname, struct list_head *link,
                           struct list_head *registry)
{
    // The magic is tested first, so a mismatch reports that error alone and the search for the
    // link is skipped.
    if (ng_check_magic(magic, plugname) != 0 || ng_refuse_linked(link, plugname) != 0)
        return -1;
    // Appending makes registration order the search order: the lookups return the first entry that
    // fits. The record is linked in place, not copied, so it must stay in memory as long as the
    // registry is in use.
    list_add_tail(link, registry);
    return 0;
}

/* Arrays are taken whole or not at all. */
template <typename T>
static int ng_register_array(int magic, const char *plugname, T *records, int count,
                             struct list_head *registry)
{
    if (ng_check_magic(magic, plugname) != 0)
        return -1;
    // This pass only looks. If the third record is refused, the first two have not been linked
    // yet, so the registry is unchanged. A count of zero passes both loops and returns 0.
    for (int n = 0; n < count; n++)
        if (ng_refuse_linked(&records[n].list, plugname) != 0)
            return -1;
    for (int n = 0; n < count; n++)
        list_add_tail(&records[n].list, registry);
    return 0;
}

extern "C" {

// The register calls from here on differ in record type and registry: converters come as arrays,
// the other kinds one record at a time. They return 0 when linked and -1 when refused.
int ng_conv_register(int magic, char *plugname, struct ng_video_conv *list, int count)
{
    return ng_register_array(magic, plugname, list, count, &ng_conv);
}

int ng_aconv_register(int magic, char *plugname, struct ng_audio_conv *list, int count)
{
    return ng_register_array(magic, plugname, list, count, &ng_aconv);
}

int ng_filter_register(int magic, char *plugname, struct ng_filter *filter)
{
    return ng_register_one(magic, plugname, &filter->list, &ng_filters);
}

int ng_writer_register(int magic, char *plugname, struct ng_writer *writer)
{
    return ng_register_one(magic, plugname, &writer->list, &ng_writers);
}

int ng_reader_register(int magic, char *plugname, struct ng_reader *reader)
{
    return ng_register_one(magic, plugname, &reader->list, &ng_readers);
}

int ng_vid_driver_register(int magic, char *plugname, struct ng_vid_driver *driver)
{
    return ng_register_one(magic, plugname, &driver->list, &ng_vid_drivers);
}

int ng_dsp_driver_register(int magic, char *plugname, struct ng_dsp_driver *driver)
{
    return ng_register_one(magic, plugname, &driver->list, &ng_dsp_drivers);
}

int ng_mix_driver_register(int magic, char *plugname, struct ng_mix_driver *driver)
{
    return ng_register_one(magic, plugname, &driver->list, &ng_mix_drivers);
}

/* ------------------------------------------------------------------ */
/* converters and filters                                              */

/* The cursor counts list positions: every entry looked at moves it on. */
struct ng_video_conv *ng_conv_find_to(unsigned int out, int *i)
{
    // Start with *i at 0 and pass the same cursor again for the next hit. If the entries produce
    // A, B, A and A is wanted, the first call returns entry 0 and leaves *i at 1, the second
    // passes entry 1, returns entry 2 and leaves 3, and the third returns NULL.
    int pos = 0;
    struct list_head *item;
    list_for_each(item, &ng_conv) {
        // Once the start is reached, pos and *i advance in step, so this test stays false for the
        // rest of the walk.
        if (pos++ < *i)
            continue;
        (*i)++;
        struct ng_video_conv *conv = list_entry(item, struct ng_video_conv, list);
        if (conv->fmtid_out == out)
            return conv;
    }
    return NULL;
}

/* The cursor counts hits: it moves on by one per converter returned. */
struct ng_video_conv *ng_conv_find_from(unsigned int in, int *i)
{
    int skip = *i;
    int pos = 0;
    struct list_head *item;
    list_for_each(item, &ng_conv) {
        if (pos++ < skip)
            continue;
        struct ng_video_conv *conv = list_entry(item, struct ng_video_conv, list);
        if (conv->fmtid_in == in) {
            *i = skip + 1;
            return conv;
        }
    }
    return NULL;
}

struct ng_video_conv *ng_conv_find_match(unsigned int in, unsigned int out)
{
    struct list_head *item;
    // Finds a single direct converter; two converters are not chained to get from in to out. Of
    // several that fit, the one registered first wins.
    list_for_each(item, &ng_conv) {
        struct ng_video_conv *conv = list_entry(item, struct ng_video_conv, list);
        if (conv->fmtid_in == in && conv->fmtid_out == out)
            return conv;
    }
    return NULL;
}

struct ng_video_buf *ng_filter_single(struct ng_filter *filter, struct ng_video_buf *in)
{
    if (filter == NULL)
        return in;
    /* the mask has one bit per format id; ids beyond it are not accepted */
    unsigned int id = in->fmt.fmtid;
    // The bound is tested before the shift, because shifting by the width of the type or more is
    // undefined. A mask of 0x6 accepts ids 1 and 2; a frame of another format is handed back
    // untouched.
    if (id >= 8 * sizeof(filter->fmts) || !(((unsigned int)filter->fmts >> id) & 1u))
        return in;
    // The filter's state lives for this one frame. The handle is finished before out is returned,
    // so the buffer that frame hands back must not depend on it.
    void *handle = filter->init(&in->fmt);
    struct ng_video_buf *out = filter->frame(handle, in);
    filter->fini(handle);
    return out;
}

} // extern "C"

/* ------------------------------------------------------------------ */
/* drivers                                                             */

/* The configuration command prepares the screen for overlay. The setting is
 * a fixed array the application writes, so copy it with a terminator of our
 * own rather than trust one to be there. */
static void ng_run_v4l_conf(void)
{
    char cmd[sizeof(ng_v4l_conf) + 1];
    // strnlen stops at the end of the array. If the setting fills it without a terminator, len
    // equals its size and the extra byte of cmd takes the '\0'.
    size_t len = strnlen(ng_v4l_conf, sizeof(ng_v4l_conf));
    memcpy(cmd, ng_v4l_conf, len);
    cmd[len] = '\0';

    // -1 means that no child process could be started; another nonzero value is the status the
    // command ended with. Both are only reported, and opening the device goes on.
    int rc = system(cmd);
    if (rc == -1)
        fprintf(stderr, "could'nt start v4l-conf\n");
    else if (rc != 0)
        fprintf(stderr, "v4l-conf had some trouble, trying to continue anyway\n");
}

extern "C" {

const struct ng_vid_driver *ng_vid_open(char *device, char *driver, struct ng_video_fmt *screen,
                                        void *base, void **handle)
{
    if (screen != NULL)
        ng_run_v4l_conf();

    struct list_head *item;
    list_for_each(item, &ng_vid_drivers) {
        struct ng_vid_driver *drv = list_entry(item, struct ng_vid_driver, list);
        // With driver NULL every registered driver is a candidate. A driver without a name can be
        // reached only that way, since strcasecmp needs two strings.
        if (driver != NULL && (drv->name == NULL || strcasecmp(drv->name, driver) != 0))
            continue;
        if (ng_debug)
            fprintf(stderr, "vid-open: trying: %s... \n", ng_text(drv->name));
        *handle = drv->open(device);
        // A failed open just moves on to the next driver, so the order of registration decides
        // which one gets a device that several could open.
        if (*handle == NULL) {
            if (ng_debug)
                fprintf(stderr, "vid-open: failed: %s\n", ng_text(drv->name));
            continue;
        }
        if (ng_debug)
            fprintf(stderr, "vid-open: ok: %s\n", ng_text(drv->name));
        // The frame buffer is passed on only after a successful open, because capabilities are
        // asked of the open handle.
        if (screen != NULL && (drv->capabilities(*handle) & NG_CAP_OVERLAY))
            drv->setupfb(*handle, screen, base);
        return drv;
    }
    // *handle is written only when a driver is tried. If no name matched it keeps its old value,
    // so callers should test the returned driver, not the handle.
    return NULL;
}

const struct ng_dsp_driver *ng_dsp_open(char *device, struct ng_audio_fmt *fmt, int record,
                                        void **handle)
{
    struct list_head *item;
    list_for_each(item, &ng_dsp_drivers) {
        struct ng_dsp_driver *drv = list_entry(item, struct ng_dsp_driver, list);
        // Nameless drivers are passed over here, which is why the traces below print the name
        // without ng_text.
        if (drv->name == NULL)
            continue;
        // A nonzero record needs a read call, zero needs a write call. A playback-only driver,
        // with read NULL, is thus skipped for recording before its device is opened.
        if (record ? drv->read == NULL : drv->write == NULL)
            continue; /* cannot work in the asked direction */
        if (ng_debug)
            fprintf(stderr, "dsp-open: trying: %s... \n", drv->name);
        *handle = drv->open(device, fmt, record);
        if (*handle != NULL) {
            if (ng_debug)
                fprintf(stderr, "dsp-open: ok: %s\n", drv->name);
            return drv;
        }
        if (ng_debug)
            fprintf(stderr, "dsp-open: failed: %s\n", drv->name);
    }
    return NULL;
}

/* The mixer handle of the driver that succeeds stays open: its controls
 * work through it. */
struct ng_attribute *ng_mix_init(char *device, char *channel)
{
    struct ng_attribute *attrs = NULL;
    const char *found = NULL;
    struct list_head *item;
    list_for_each(item, &ng_mix_drivers) {
        struct ng_mix_driver *drv = list_entry(item, struct ng_mix_driver, list);
        if (ng_debug)
            fprintf(stderr, "mix-init: trying: %s... \n", ng_text(drv->name));
        void *h = drv->open(device);
        if (h != NULL) {
            // Opening the mixer is not enough: the driver must also have a volume control for this
            // channel. If it has none, its handle is closed again before the next driver is tried.
            attrs = drv->volctl(h, channel);
            if (attrs != NULL) {
                // drv ends with the loop body, so the name is kept for the trace after the loop.
                found = drv->name;
                break;
            }
            drv->close(h);
        }
        if (ng_debug)
            fprintf(stderr, "mix-init: failed: %s\n", ng_text(drv->name));
    }
    if (ng_debug && attrs != NULL)
        fprintf(stderr, "mix-init: ok: %s\n", ng_text(found));
    return attrs;
}

} // extern "C"

/* ------------------------------------------------------------------ */
/* readers                                                             */

enum { NG_READER_HEAD = 512 };

/* A signature matches only where its whole window lies in the head block. */
static bool ng_magic_matches(const struct ng_reader *rd, int m, const unsigned char *head)
{
    int off = rd->moff[m];
    int len = rd->mlen[m];
    // Comparing off with the room left avoids the sum off + len, which could overflow. With len 4,
    // off 508 is the last that fits in 512 bytes and 509 is refused. Testing len first keeps the
    // difference from going negative.
    if (off < 0 || len > NG_READER_HEAD || off > NG_READER_HEAD - len || rd->magic[m] == NULL)
        return false;
    return memcmp(head + off, rd->magic[m], (size_t)len) == 0;
}

static bool ng_reader_matches(const struct ng_reader *rd, const unsigned char *head)
{
    // Up to four signatures, one of which is enough. The first length of zero or less ends the
    // list, so ng_magic_matches sees positive lengths only, and a reader whose first length is
    // zero never matches.
    for (int m = 0; m < 4 && rd->mlen[m] > 0; m++)
        if (ng_magic_matches(rd, m, head))
            return true;
    return false;
}

extern "C" {

struct ng_reader *ng_find_reader(char *filename)
{
    FILE *fp = fopen(filename, "r");
    if (fp == NULL) {
        // Printed whatever ng_debug says, unlike the message for a file that no reader recognises;
        // both cases return NULL.
        fprintf(stderr, "open %s: %s\n", filename, strerror(errno));
        return NULL;
    }
    /* a shorter file leaves the rest of the block zero */
    unsigned char head[NG_READER_HEAD];
    memset(head, 0, sizeof(head));
    fread(head, 1, sizeof(head), fp);
    fclose(fp);

    struct list_head *item;
    // The head block is read once and shown to the readers in registration order, so a reader with
    // a loose signature hides later ones that would also match.
    list_for_each(item, &ng_readers) {
        struct ng_reader *rd = list_entry(item, struct ng_reader, list);
        if (ng_reader_matches(rd, head))
            return rd;
    }
    if (ng_debug)
        fprintf(stderr, "%s: no reader found\n", filename);
    return NULL;
}

} // extern "C"
