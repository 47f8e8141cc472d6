// Must not compile: the base never sees the wire format.
#include "wire/wire.h"
