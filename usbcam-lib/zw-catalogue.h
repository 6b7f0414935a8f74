/* The control catalogue as the camera API uses it inside the library. Not a
 * public header: the names are exported only so that the camera API's own
 * object (zw-ioctl.o) links against the library. */
#ifndef ZW_CATALOGUE_H
#define ZW_CATALOGUE_H

#include "kqux_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The catalogue control a private request sets and its value there (the
 * software trigger's is the request's own; exposure in microseconds, which
 * seconds a camera took may carry past an int): the control's index, or -1
 * for a request that sets none (the information record, an unknown channel
 * or unit). */
ZW_API int zw_catalogue_of_request(unsigned long code, const void *arg, int64_t *value);

/* The capture drivers' zw_ctl of the catalogue control at index, or -1. */
ZW_API int zw_catalogue_ctl(int index);

#ifdef __cplusplus
}
#endif

#endif
