// Must not compile: the wire format uses nothing of the project.
#include "base/box_names.h"
