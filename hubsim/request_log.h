// hubsim's record of every request its listeners received, in arrival order,
// bodies and headers as they came over the wire.  Bounded: the oldest
// records go first once N_MAX_RECORDS are held, and a body is kept up to
// CB_MAX_BODY_BYTES (the rest is counted, not kept).
#ifndef HUBSIM_REQUEST_LOG_H
#define HUBSIM_REQUEST_LOG_H

#include <stddef.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <json/json.h>

namespace hubsim {

// One received request.  "form" is the decoded form, after opening a sealed body.
struct RequestRecord {
    std::string strListener;                           // "http0", "https1", ...
    bool blTls = false;
    std::string strMethod;                             // HTTP method
    std::string strPath;                               // path with query, as sent
    std::multimap<std::string, std::string> headers;   // as they arrived
    std::string strBody;                               // raw body
    int iRemotePort = 0;                               // the client's port: tells connections apart
    bool blSealed = false;                             // the body was a sealed envelope
    bool blOpenFailed = false;                         // sealed, but it did not open or decode
    std::map<std::string, std::string> form;           // decoded fields
    std::string strFault;                              // kind of the fault applied, if any
    int iStatus = 0;                                   // HTTP status answered (0: none, connection cut or hung)
    // What the dashboard shows of it.
    long long llTimeMs = 0;                            // arrival, milliseconds since the epoch
    std::string strBox;                                // serial number of the box it came from, if known
    bool blHasCode = false;                            // the answer was a WebAPI answer:
    int iCode = 0;                                     //   0 success, else its error code
};

// Which records the control interface lists: the last nLast (0: all) of
// those whose box and API match (an empty text matches every one).
struct RequestFilter {
    size_t nLast = 0;
    std::string strBox;
    std::string strApi;
};

class RequestLog {
public:
    static const size_t N_MAX_RECORDS = 10000;
    static const size_t CB_MAX_BODY_BYTES = 4u << 20;

    // Stores a record; its number for Update.
    unsigned long long Add(RequestRecord record);
    // Sets the answer's status of a stored record (if it is still held).
    void SetStatus(unsigned long long id, int iStatus);
    // Sets the WebAPI result of a stored record: 0 success, else the error code answered.
    void SetCode(unsigned long long id, int iCode);
    // Every record, oldest first, as the control interface shows it.
    Json::Value ToJson(const RequestFilter &filter = RequestFilter());
    void Clear();

private:
    struct Entry;
    Entry *FindLocked(unsigned long long id);
    struct Entry {
        unsigned long long id;
        RequestRecord record;
        size_t cbBody;
    };
    std::mutex m_lock;
    std::deque<Entry> m_entries;
    unsigned long long m_nextId = 1;
};

}  // namespace hubsim

#endif
