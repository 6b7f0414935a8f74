/*
 * Wraps frames that must go back to their owner as read-only GstMemory, copying the bytes only
 * when the owner cannot wait. A shelf lists the memories that still point at their frame. Such a
 * memory leaves the list under the shelf's lock, either when it is freed or when it is detached,
 * and whichever comes first gives the frame back. The shelf is reference counted by its creator
 * and by each memory, so they may go in any order.
 */
#include "zwframe-memory.h"

struct ZwFrameShelf {
    /* Changed atomically, without the lock. */
    gint refs;
    GMutex lock;     /* the list, and every memory's data, detached and maps */
    GCond unmapped;  /* a memory's last map ended */
    GList *attached; /* ZwFrameMemory */
};

typedef struct {
    GstMemory mem;
    ZwFrameShelf *shelf;
    guint8 *data; /* the frame's bytes; once detached, the copy */
    gboolean detached;
    /* Open maps, those of shared parts included. A mapper holds the raw address, so data may be
       replaced only while this is 0. */
    gint maps;
    GDestroyNotify give_back;
    gpointer frame;
} ZwFrameMemory;

ZwFrameShelf *zw_frame_shelf_new(void)
{
    ZwFrameShelf *shelf = g_new0(ZwFrameShelf, 1);
    shelf->refs = 1;
    g_mutex_init(&shelf->lock);
    g_cond_init(&shelf->unmapped);
    return shelf;
}

void zw_frame_shelf_unref(ZwFrameShelf *shelf)
{
    if (!g_atomic_int_dec_and_test(&shelf->refs))
        return;
    g_cond_clear(&shelf->unmapped);
    g_mutex_clear(&shelf->lock);
    g_free(shelf);
}

/* ------------------------------------------------------------------ */
/* the allocator that maps, unmaps and frees these memories            */

typedef struct {
    GstAllocator parent;
} ZwFrameAllocator;
typedef struct {
    GstAllocatorClass parent_class;
} ZwFrameAllocatorClass;

static GType zw_frame_allocator_get_type(void);
G_DEFINE_TYPE(ZwFrameAllocator, zw_frame_allocator, GST_TYPE_ALLOCATOR)

/* A part of a frame's memory (gst_memory_share) is a bare GstMemory of this
 * allocator whose parent is the frame's: its maps are the frame's. */
static ZwFrameMemory *frame_of(GstMemory *mem)
{
    /* One step up is enough, because frame_share gives a part of a part the whole frame as its
       parent. */
    return (ZwFrameMemory *)(mem->parent ? mem->parent : mem);
}

/* Counting the map and reading data under one lock keeps a detach from swapping the bytes in
   between. The result is the start of the frame even for a part, as GStreamer adds the memory's
   offset itself. */
static gpointer frame_map(GstMemory *mem, gsize maxsize, GstMapFlags flags)
{
    (void)maxsize;
    (void)flags;
    ZwFrameMemory *m = frame_of(mem);
    g_mutex_lock(&m->shelf->lock);
    m->maps++;
    gpointer data = m->data;
    g_mutex_unlock(&m->shelf->lock);
    return data;
}

static void frame_unmap(GstMemory *mem)
{
    ZwFrameMemory *m = frame_of(mem);
    g_mutex_lock(&m->shelf->lock);
    if (--m->maps == 0)
        g_cond_broadcast(&m->shelf->unmapped);
    g_mutex_unlock(&m->shelf->lock);
}

/* nothing is allocated through it: the memories wrap frames */
static GstMemory *frame_alloc(GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
    (void)allocator;
    (void)size;
    (void)params;
    return NULL;
}

/* A size of -1 means up to the end. From a memory of 1000 bytes at offset 0, sharing at 200 with
   -1 gives 800 bytes at offset 200; sharing that part at 100 with -1 gives 700 bytes at offset
   300. */
static GstMemory *frame_share(GstMemory *mem, gssize offset, gssize size)
{
    GstMemory *frame = GST_MEMORY_CAST(frame_of(mem));
    GstMemory *part = g_new0(GstMemory, 1);
    if (size == -1)
        size = (gssize)mem->size - offset;
    gst_memory_init(part, GST_MINI_OBJECT_FLAGS(frame) | GST_MINI_OBJECT_FLAG_LOCK_READONLY,
                    mem->allocator, frame, mem->maxsize, mem->align,
                    (gsize)((gssize)mem->offset + offset), (gsize)size);
    return part;
}

static void frame_free(GstAllocator *allocator, GstMemory *mem)
{
    (void)allocator;
    if (mem->parent) { /* a part: GStreamer lets go of the frame's memory */
        g_free(mem);
        return;
    }
    ZwFrameMemory *m = (ZwFrameMemory *)mem;
    ZwFrameShelf *shelf = m->shelf;
    g_mutex_lock(&shelf->lock);
    /* Read under the lock, since a detach on another thread may reach this memory first. In that
       case data is the private copy to free, and the detach gives the frame back. */
    gboolean attached = !m->detached;
    if (attached)
        shelf->attached = g_list_remove(shelf->attached, m);
    g_mutex_unlock(&shelf->lock);
    if (attached)
        m->give_back(m->frame);
    else
        g_free(m->data);
    /* May free the shelf and its mutex, so it follows the last use of both. */
    zw_frame_shelf_unref(shelf);
    g_free(m);
}

static void zw_frame_allocator_class_init(ZwFrameAllocatorClass *klass)
{
    GstAllocatorClass *allocator = GST_ALLOCATOR_CLASS(klass);
    allocator->alloc = frame_alloc;
    allocator->free = frame_free;
}

static void zw_frame_allocator_init(ZwFrameAllocator *self)
{
    GstAllocator *allocator = GST_ALLOCATOR_CAST(self);
    allocator->mem_type = "ZwFrameMemory";
    allocator->mem_map = frame_map;
    allocator->mem_unmap = frame_unmap;
    allocator->mem_share = frame_share;
    GST_OBJECT_FLAG_SET(allocator, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

/* one for the process: every memory holds a reference */
static GstAllocator *frame_allocator(void)
{
    static GstAllocator *allocator;
    if (g_once_init_enter(&allocator))
        g_once_init_leave(&allocator, g_object_new(zw_frame_allocator_get_type(), NULL));
    return allocator;
}

/* ------------------------------------------------------------------ */

GstMemory *zw_frame_memory_new(ZwFrameShelf *shelf, guint8 *data, gsize maxsize, gsize size,
                               GDestroyNotify give_back, gpointer frame)
{
    ZwFrameMemory *m = g_new0(ZwFrameMemory, 1);
    gst_memory_init(GST_MEMORY_CAST(m), GST_MEMORY_FLAG_READONLY, frame_allocator(), NULL,
                    maxsize, 0, 0, size);
    g_atomic_int_inc(&shelf->refs);
    m->shelf = shelf;
    m->data = data;
    m->give_back = give_back;
    m->frame = frame;
    /* Listed only once its fields are set: a detach on another thread can pick the memory up as
       soon as the lock is dropped. */
    g_mutex_lock(&shelf->lock);
    shelf->attached = g_list_prepend(shelf->attached, m);
    g_mutex_unlock(&shelf->lock);
    return GST_MEMORY_CAST(m);
}

typedef struct {
    GDestroyNotify give_back;
    gpointer frame;
} ZwGiveBack;

/* Each round detaches the first unmapped memory and starts again from the head. With three
   attached and the second mapped, the first and third are copied at once and only the second is
   waited for. */
gboolean zw_frame_shelf_detach_all(ZwFrameShelf *shelf, gint64 deadline)
{
    GArray *back = g_array_new(FALSE, FALSE, sizeof(ZwGiveBack));
    g_mutex_lock(&shelf->lock);
    gboolean in_time = TRUE;
    while (shelf->attached && in_time) {
        GList *l = shelf->attached;
        while (l && ((ZwFrameMemory *)l->data)->maps > 0)
            l = l->next;
        if (!l) { /* all that are left are mapped: wait for an unmap */
            /* The wait drops the lock, so the list may have changed on return and is scanned
               afresh. A timeout ends the loop. */
            in_time = g_cond_wait_until(&shelf->unmapped, &shelf->lock, deadline);
            continue;
        }
        ZwFrameMemory *m = l->data;
        shelf->attached = g_list_delete_link(shelf->attached, l);
        /* Copies maxsize, not size, so that offsets of parts and later resizes within the memory
           stay valid. */
        m->data = g_memdup2(m->data, m->mem.maxsize);
        m->detached = TRUE;
        /* Taken out of m because its holder may free m once the lock is dropped, before the frames
           are given back below. */
        ZwGiveBack g = {m->give_back, m->frame};
        g_array_append_val(back, g);
    }
    gboolean all = shelf->attached == NULL;
    g_mutex_unlock(&shelf->lock);
    /* outside the lock: a memory being freed now waits for it */
    for (guint i = 0; i < back->len; i++) {
        ZwGiveBack *g = &g_array_index(back, ZwGiveBack, i);
        g->give_back(g->frame);
    }
    g_array_free(back, TRUE);
    return all;
}
