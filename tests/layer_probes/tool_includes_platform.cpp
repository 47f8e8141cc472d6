// Must not compile: the tools never see the platform.
#include "fault.h"
