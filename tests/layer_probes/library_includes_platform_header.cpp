// Must not compile: the library never sees the platform, not even by a bare name.
#include "fault.h"
