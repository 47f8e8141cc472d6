#include "util/json_text.h"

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

namespace {

// Reads a whole regular file of at most cbCap bytes into strText.  Opened
// without blocking (a FIFO in its place cannot stall the reader) and checked
// after opening, so a link swapped in between cannot change what is read.
bool ReadRegularFile(const std::string &strPath, size_t cbCap, std::string &strText)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > cbCap) {
        close(fd);
        return false;
    }
    std::string strRead;
    char rgBuf[16384];
    for (;;) {
        const ssize_t cb = read(fd, rgBuf, sizeof(rgBuf));
        if (cb < 0 && errno == EINTR) {
            continue;
        }
        if (cb < 0) {
            close(fd);
            return false;
        }
        if (cb == 0) {
            break;
        }
        // A file that grows while it is read is held to the same cap.
        if (strRead.size() + static_cast<size_t>(cb) > cbCap) {
            close(fd);
            return false;
        }
        strRead.append(rgBuf, static_cast<size_t>(cb));
    }
    close(fd);
    strText.swap(strRead);
    return true;
}

}  // namespace

bool FromFile(const std::string &strPath, Json::Value &jsValue)
{
    std::string strText;
    if (!ReadRegularFile(strPath, CB_FROM_FILE_MAX, strText)) {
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
