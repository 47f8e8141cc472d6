// hubsim's programmable faults: what to do instead of (or before) the normal
// answer for a WebAPI request of one API and method.
#ifndef HUBSIM_FAULTS_H
#define HUBSIM_FAULTS_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

namespace hubsim {

enum class FaultKind { Error, Delay, Cut, Garbage, Empty, Oversize, Hang, Status, Answer };

struct Fault {
    std::string strApi = "*";      // "*": every API
    std::string strMethod;         // empty: every method
    FaultKind kind = FaultKind::Error;
    int iCode = 0;                 // error: the error code
    int64_t iMs = 0;               // delay: milliseconds
    int64_t iBytes = 0;            // oversize: body size
    int iStatus = 0;               // status: the HTTP status
    Json::Value jsAnswer;          // answer: the JSON value answered as it is
    bool blRaw = false;            // body faults: never sealed, even for a sealed request
    int iCount = -1;               // uses left; -1: every time
};

const char *FaultKindName(FaultKind kind);

class FaultTable {
public:
    static const int64_t L_MAX_DELAY_MS = 600000;
    static const int64_t L_MAX_OVERSIZE_BYTES = 256ll << 20;

    // Reads a fault from the control interface's JSON; false with a reason.
    static bool FromJson(const Json::Value &jsFault, Fault &fault, std::string &strError);
    static Json::Value ToJson(const Fault &fault);

    void Add(const Fault &fault);
    void Clear();
    Json::Value ToJson();
    // The first fault that matches the request, with one use taken; false when none.
    bool Take(const std::string &strApi, const std::string &strMethod, Fault &fault);

private:
    std::mutex m_lock;
    std::vector<Fault> m_faults;
};

}  // namespace hubsim

#endif
