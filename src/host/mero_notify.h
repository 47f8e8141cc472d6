// Host notification service: desktop notifications for the box's
// administrators, named by a tag known to the box, with placeholders.
#ifndef MERO_HOST_MERO_NOTIFY_H
#define MERO_HOST_MERO_NOTIFY_H

#include "host/mlibc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends the notification of that tag, its placeholders (for example
// "%HUB_SERVER%") filled from the hash (which may be null or point to null).
// 0 when it was sent; negative for an unknown tag or when it cannot be stored.
int MEROSysNotifySendNotifiction(const char *szTag, MLIBSZHASH **ppHash);

#ifdef __cplusplus
}
#endif

#endif
