// Settings shared by every httplib server of hubsim (listeners and control).
#ifndef HUBSIM_SERVER_SETUP_H
#define HUBSIM_SERVER_SETUP_H

#include <stddef.h>

#include <string>

#include "httplib_config.h"

namespace hubsim {

// Largest request body a server takes.
const size_t CB_MAX_REQUEST_BODY = 64u << 20;

// TCP_NODELAY (without it every answer waits for a delayed acknowledgement),
// kept-alive connections for many requests, bounded time-outs and body size,
// and enough workers that hanging requests do not starve the others.  A port
// is its own: SO_REUSEADDR only (a listener reopens on its port at once), not
// the SO_REUSEPORT that httplib sets, with which a second hubsim would share
// a port already in use.
void SetUpServer(httplib::Server &server);

// Why a server could not bind strAddress:iPort, for the message: "address
// already in use", or the reason the system gives.
std::string BindFailure(const std::string &strAddress, int iPort);
// Worker threads of each server set up afterwards (each kept-alive client
// connection holds one while it is open); 32 unless set.
void SetWorkerThreads(int nThreads);

// Drops every accepted connection whose local port is iPort (the listening
// socket must be closed already): shuts the sockets down so that the
// workers serving them end at once.
void DropConnections(int iPort);

}  // namespace hubsim

#endif
