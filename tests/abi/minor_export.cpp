// A function that a minor version of the library adds, in a version node of
// its own (MEROHUBCLIENT_7.1), as a firmware release adds one; linked with
// the library's own objects into a copy of the library for the ABI guard's test.
#include "merohubclient.h"

MEROHUB_API int MEROHUBClientMinorVersionProbe(int iValue);

int MEROHUBClientMinorVersionProbe(int iValue)
{
    return iValue + 71;
}
