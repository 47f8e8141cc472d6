// cpp-httplib as hubsim uses it: the distribution's compiled library is
// built with TLS support, so every user of the header must see the same.
#ifndef HUBSIM_HTTPLIB_CONFIG_H
#define HUBSIM_HTTPLIB_CONFIG_H

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#endif
