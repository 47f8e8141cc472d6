// Fuzz targets that write the box's fixed paths run only inside a box
// (scripts/in-box), never over the files of the machine they run on.
#ifndef MEROHUB_FUZZ_BOX_ONLY_H
#define MEROHUB_FUZZ_BOX_ONLY_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace fuzzinput {

// Ends the process (status 2, with a message) outside a box.
inline void RequireBox(const char *szTarget)
{
    if (access("/etc/.merobox", F_OK) != 0) {
        fprintf(stderr, "%s: writes the box's own files; run it inside a box (scripts/in-box)\n", szTarget);
        exit(2);
    }
}

}  // namespace fuzzinput

#endif
