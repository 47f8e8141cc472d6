// Inside the platform: settings of the plugin framework (plugin_framework.cpp).
#ifndef MERO_PLATFORM_PLUGIN_FRAMEWORK_H
#define MERO_PLATFORM_PLUGIN_FRAMEWORK_H

namespace merohost {

// Seconds one plugin may run before it is killed and counted as failed (60
// unless set); for tests that need a short limit.  Values below 1 restore
// the default.
void PluginSetTimeout(int iSeconds);

}  // namespace merohost

#endif
