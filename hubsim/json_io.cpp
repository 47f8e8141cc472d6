// JSON text helpers and the atomic file write of hubsim.
#include "json_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <sstream>

namespace hubsim {

// Converts JSON values to one-line text and back, and replaces files in one step. The two JSON
// functions keep no state between calls. The file writer reports failures through strError and
// removes its temporary file, so the target keeps its former content until the rename.
std::string JsonText(const Json::Value &jsValue)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, jsValue);
}

bool ParseJson(const std::string &strText, Json::Value &jsValue)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Text after the value is an error, so "{} x" is refused.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    std::string strErrors;
    // Parsed into a local value first, so jsValue is unchanged on failure.
    Json::Value jsParsed;
    if (!pReader->parse(strText.data(), strText.data() + strText.size(), &jsParsed, &strErrors)) {
        return false;
    }
    jsValue = jsParsed;
    return true;
}

bool WriteFileAtomically(const std::string &strPath, const std::string &strText, std::string &strError)
{
    // The temporary file lies beside the target because rename cannot cross file systems.
    std::string strTemp = strPath + ".tmp." + std::to_string(getpid());
    int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        strError = "cannot create " + strTemp + ": " + strerror(errno);
        return false;
    }
    size_t cbDone = 0;
    while (cbDone < strText.size()) {
        // write may take only part of the data; cbDone marks where the next round goes on.
        ssize_t n = write(fd, strText.data() + cbDone, strText.size() - cbDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            strError = "cannot write " + strTemp + ": " + strerror(errno);
            close(fd);
            unlink(strTemp.c_str());
            return false;
        }
        cbDone += static_cast<size_t>(n);
    }
    // Synced before the rename, so that the final name does not come to stand for data not yet on
    // disk. close runs even if fsync failed, to release the descriptor.
    bool blSynced = fsync(fd) == 0;
    bool blClosed = close(fd) == 0;
    if (!blSynced || !blClosed) {
        strError = "cannot finish " + strTemp + ": " + strerror(errno);
        unlink(strTemp.c_str());
        return false;
    }
    if (rename(strTemp.c_str(), strPath.c_str()) != 0) {
        strError = "cannot rename " + strTemp + " to " + strPath + ": " + strerror(errno);
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

}  // namespace hubsim
