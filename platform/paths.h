// Where the stand-in platform keeps its settings and state inside the box:
// the MHOST_* paths, kept with the box's other shared names in one header.
#ifndef MERO_PLATFORM_PATHS_H
#define MERO_PLATFORM_PATHS_H

#include "base/box_names.h"

#endif
