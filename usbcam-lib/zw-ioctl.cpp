// Camera API: camera table, control requests, capture calls.
#include "kqux_def.h"
