#include "util/json_text.h"

#include "base/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <exception>
#include <memory>

namespace hubjson {

std::string ToString(const Json::Value &jsValue)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, jsValue);
}

namespace {

// Building a reader costs more than parsing a typical answer: each thread
// keeps one.
Json::CharReader &ThreadReader()
{
    thread_local std::unique_ptr<Json::CharReader> reader([] {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        return builder.newCharReader();
    }());
    return *reader;
}

}  // namespace

bool FromString(const std::string &strText, Json::Value &jsValue)
{
    Json::Value jsParsed;
    std::string strErrors;
    if (!ThreadReader().parse(strText.data(), strText.data() + strText.size(), &jsParsed, &strErrors)) {
        return false;
    }
    jsValue.swap(jsParsed);
    return true;
}

bool FromFile(const std::string &strPath, Json::Value &jsValue)
{
    // Only a regular file, opened without blocking, up to the cap.
    std::string strText;
    if (merobase::ReadWholeFile(strPath, CB_FROM_FILE_MAX, strText) != merobase::ReadResult::kOk) {
        return false;
    }
    // A text the reader gives up on by throwing (nesting too deep) cannot be
    // loaded, like any other text that does not parse.
    try {
        return FromString(strText, jsValue);
    } catch (const std::exception &) {
        return false;
    }
}

bool ToFile(const Json::Value &jsValue, const std::string &strPath)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    builder["emitUTF8"] = true;
    const std::string strText = Json::writeString(builder, jsValue) + "\n";

    // A temporary file of its own beside the target (never one that is
    // already there), so that concurrent writers cannot mix their texts.
    std::string strTemp = strPath + ".tmpXXXXXX";
    int fd = mkostemp(&strTemp[0], O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (fchmod(fd, 0644) != 0) {
        close(fd);
        unlink(strTemp.c_str());
        return false;
    }
    size_t cbDone = 0;
    while (cbDone < strText.size()) {
        ssize_t cb = write(fd, strText.data() + cbDone, strText.size() - cbDone);
        if (cb < 0 && errno == EINTR) {
            continue;
        }
        if (cb < 0) {
            close(fd);
            unlink(strTemp.c_str());
            return false;
        }
        cbDone += static_cast<size_t>(cb);
    }
    const bool blSynced = fsync(fd) == 0;
    const bool blClosed = close(fd) == 0;
    if (!blSynced || !blClosed) {
        unlink(strTemp.c_str());
        return false;
    }
    if (rename(strTemp.c_str(), strPath.c_str()) != 0) {
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

}  // namespace hubjson
