// Notification service of the box: desktop notifications for the
// administrators, named by a tag.  The texts of each tag live in the sectioned
// file MHOST_NOTIFY_TAGS ([TAG] then title="..." and text="..."); the
// placeholders of the hash are filled into both.  Every notification sent is
// appended as one JSON line to MHOST_NOTIFY_LOG, where the desktop (and a
// test or the demo) reads it:
//   {"placeholders":{...},"tag":"...","text":"...","time":SECONDS,"title":"..."}
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include <json/json.h>

#include "fault.h"
#include "state_lock.h"
#include "host/mero_notify.h"
#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_lock.h"
#include "base/json_preset.h"

BASE_LOG_UNIT("notify");

namespace {

const int CB_TAG_TEXT = 4096;


// Every occurrence of strKey in strText replaced by strValue; a value that
// itself holds the key is not expanded again.
void ReplaceAll(std::string &strText, const std::string &strKey, const std::string &strValue)
{
    if (strKey.empty()) {
        return;
    }
    size_t pos = 0;
    while ((pos = strText.find(strKey, pos)) != std::string::npos) {
        strText.replace(pos, strKey.size(), strValue);
        pos += strValue.size();
    }
}

// The tag's text for that key; false when the tag or the key is not there.
bool TagText(const char *szTag, const char *szKey, std::string &strOut)
{
    char szBuf[CB_TAG_TEXT] = {0};
    if (MLIBCFileGetSectionValue(MHOST_NOTIFY_TAGS, szTag, szKey, szBuf, sizeof(szBuf)) < 0) {
        return false;
    }
    szBuf[sizeof(szBuf) - 1] = '\0';
    strOut = szBuf;
    return true;
}

// Appends the line in one write under an exclusive lock of the file, so that
// lines of processes sending at once never mix.
int AppendLine(const std::string &strLine)
{
    merobase::LockOptions options = merohost::PlatformLockOptions(true);
    options.iOpenFlags = O_WRONLY | O_APPEND | O_CREAT;
    merobase::FileLock lock;
    switch (lock.Lock(MHOST_NOTIFY_LOG, options)) {
    case merobase::LockResult::kLocked:
        break;
    case merobase::LockResult::kOpenFailed:
        return BASE_ERR(MLIBC_ERR_IO);
    case merobase::LockResult::kTimedOut:
    case merobase::LockResult::kFailed:
        return BASE_ERR(MLIBC_ERR_LOCK);
    }
    int iRet = 0;
    ssize_t cb;
    do {
        cb = write(lock.Fd(), strLine.data(), strLine.size());
    } while (cb < 0 && errno == EINTR);
    if (cb != static_cast<ssize_t>(strLine.size())) {
        iRet = BASE_ERR(MLIBC_ERR_IO);
    }
    if (lock.Unlock() != 0 && iRet == 0) {
        iRet = BASE_ERR(MLIBC_ERR_IO);
    }
    return iRet;
}

int SendNotifiction(const char *szTag, MLIBSZHASH **ppHash)
{
    std::string strTitle;
    std::string strText;
    if (!TagText(szTag, "text", strText)) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);  // a tag the box does not know
    }
    if (!TagText(szTag, "title", strTitle)) {
        strTitle.clear();
    }

    Json::Value jsPlaceholders(Json::objectValue);
    const MLIBSZHASH *pHash = ppHash != nullptr ? *ppHash : nullptr;
    if (pHash != nullptr && pHash->pPairs != nullptr) {
        for (int i = 0; i < pHash->nItem; ++i) {
            const MLIBSZHASH_PAIR &pair = pHash->pPairs[i];
            if (pair.szKey == nullptr) {
                continue;
            }
            const std::string strValue = pair.szValue != nullptr ? pair.szValue : "";
            jsPlaceholders[pair.szKey] = strValue;
            ReplaceAll(strTitle, pair.szKey, strValue);
            ReplaceAll(strText, pair.szKey, strValue);
        }
    }

    Json::Value jsLine(Json::objectValue);
    jsLine["tag"] = szTag;
    jsLine["title"] = strTitle;
    jsLine["text"] = strText;
    jsLine["placeholders"] = jsPlaceholders;
    jsLine["time"] = Json::Int64(time(nullptr));
    return AppendLine(merobase::WriteJson(jsLine, merobase::JsonWrite::kCompact) + "\n");
}

}  // namespace

extern "C" int MEROSysNotifySendNotifiction(const char *szTag, MLIBSZHASH **ppHash)
{
    if (merohost::FaultHit("MEROSysNotifySendNotifiction")) {
        return -1;
    }
    if (szTag == nullptr || szTag[0] == '\0') {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    try {
        return SendNotifiction(szTag, ppHash);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}
