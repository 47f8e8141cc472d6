// Host local WebAPI runner: runs one of the box's own local WebAPI handlers.
#ifndef MERO_HOST_MERO_API_RUNNER_H
#define MERO_HOST_MERO_API_RUNNER_H

#include <string>

#include <json/json.h>

namespace MERO {

class APIRunner {
public:
    // Runs the local handler of strAPI / strMethod as strUser and leaves its
    // answer object in jsResult ({"success":false,"error":{"code":N}} when
    // the handler is missing or fails).  0 when the handler ran and answered,
    // negative otherwise.
    static int Exec(Json::Value &jsResult, const std::string &strAPI, int iVersion,
                    const std::string &strMethod, const Json::Value &jsParams, const std::string &strUser);
};

}  // namespace MERO

#endif
