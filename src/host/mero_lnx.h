// Host system information: the box's host name.
#ifndef MERO_HOST_MERO_LNX_H
#define MERO_HOST_MERO_LNX_H

#ifdef __cplusplus
extern "C" {
#endif

// Writes the box's host name, NUL-terminated, into szHostname, which must
// hold 64 bytes; never more than 64 bytes are written.  0 on success;
// negative when the name cannot be read, is empty or does not fit.
int MEROLnxGetHostname(char *szHostname);

#ifdef __cplusplus
}
#endif

#endif
