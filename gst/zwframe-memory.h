/* Read-only GstMemory over a frame that its owner wants back at some point,
 * whoever holds the memory then: detaching copies the bytes into memory of
 * the GstMemory's own and gives the frame back at once. Without a detach the
 * frame goes back when the memory is freed. */
#ifndef ZW_GST_FRAME_MEMORY_H
#define ZW_GST_FRAME_MEMORY_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* The frames of one owner that are still out, attached to their memory. */
typedef struct ZwFrameShelf ZwFrameShelf;

ZwFrameShelf *zw_frame_shelf_new(void);
/* The memories keep the shelf while they live. */
void zw_frame_shelf_unref(ZwFrameShelf *shelf);

/* A memory of `size` bytes at `data` (of `maxsize` valid), on the shelf;
 * give_back(frame) runs exactly once, on the thread that frees the memory
 * or detaches it. */
GstMemory *zw_frame_memory_new(ZwFrameShelf *shelf, guint8 *data, gsize maxsize, gsize size,
                               GDestroyNotify give_back, gpointer frame);

/* Detach every memory on the shelf. A memory mapped at that moment is
 * waited for until `deadline` (g_get_monotonic_time()); FALSE when one was
 * still mapped then (it stays attached). */
gboolean zw_frame_shelf_detach_all(ZwFrameShelf *shelf, gint64 deadline);

G_END_DECLS

#endif
