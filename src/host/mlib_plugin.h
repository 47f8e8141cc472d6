// Host plugin framework: other packages hook into an owner's events with
// plugin sets.  A caller opens one set of an owner, hands it named
// arguments, runs actions of it and closes it again.
//
// The handle is opaque; only the calls here read it.  An int result is
// negative on failure with the last-error record set (mlibc.h), unless stated.
#ifndef MERO_HOST_MLIB_PLUGIN_H
#define MERO_HOST_MLIB_PLUGIN_H

#include "host/mlibc.h"

// Action codes of the framework.  The codes mean what the owner of a set says
// they mean; the HUB client runs 4 before a box leaves its server and 5 after.
enum _tag_sdk_plugin_action_ : int {
    SDK_PLUGIN_ACTION_PRE = 4,
    SDK_PLUGIN_ACTION_POST = 5,
};

#ifdef __cplusplus
extern "C" {
#endif

// Opens the plugin set szPlugin ("SET" or "OWNER/SET") of the owner szOwner:
// 0 with the new handle in *ppHandle; negative (handle untouched) for a name
// that is not usable or a set that cannot be read.  A set that no package has
// installed is open and empty.
int MLIBPluginSDKInit(const char *szOwner, const char *szPlugin, void **ppHandle);
// Non-zero when pHandle is a set opened here and not closed yet; 0 otherwise
// (also for null).
int MLIBPluginHasInit(void *pHandle);
// Sets the named argument to the integer's decimal text / to the text,
// replacing an earlier value.  Negative for a name that is not usable.
int MLIBPluginSetArgByInt(void *pHandle, const char *szName, int iValue);
int MLIBPluginSetArg(void *pHandle, const char *szName, const char *szValue);
// Runs the action with every plugin of the set: 0 when each one succeeded,
// -N when N of them failed, -1 (with no plugin run) for a handle that is not
// open or a negative action.
int MLIBPluginAction(_tag_sdk_plugin_action_ action, void *pHandle);
// Closes the set and releases the handle; null and unknown handles are ignored.
int MLIBPluginExit(void *pHandle);

#ifdef __cplusplus
}
#endif

#endif
