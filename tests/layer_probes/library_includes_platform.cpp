// Must not compile: the library never sees the platform.
#include "platform/fault.h"
