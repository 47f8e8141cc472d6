// Must not compile: hubsim never sees the platform.
#include "fault.h"
