// The box's serial numbers: the first line of a file of the platform each.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"

BASE_LOG_UNIT("core_serial");

namespace {

// The first line of the file without its line end and trailing white space.
// 0 when read, -1 when the file is missing (errno ENOENT) or unreadable.
int ReadFirstLine(const char *szPath, std::string *pLine)
{
    pLine->clear();
    FILE *pFile = fopen(szPath, "re");
    if (pFile == nullptr) {
        return -1;
    }
    int c;
    while ((c = fgetc(pFile)) != EOF && c != '\n') {
        pLine->push_back(static_cast<char>(c));
    }
    bool blError = ferror(pFile) != 0;
    fclose(pFile);
    if (blError) {
        errno = EIO;
        return -1;
    }
    size_t iEnd = pLine->find_last_not_of(" \t\r");
    pLine->erase(iEnd == std::string::npos ? 0 : iEnd + 1);
    return 0;
}

}  // namespace

extern "C" int MLIBGetCustomSerialNumber(char *szBuf, int cbBuf)
{
    if (merohost::FaultHit("MLIBGetCustomSerialNumber")) {
        return -1;
    }
    if (szBuf == nullptr || cbBuf <= 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    szBuf[0] = '\0';
    std::string strSerial;
    if (ReadFirstLine(MHOST_CUSTOM_SERIAL, &strSerial) != 0) {
        if (errno == ENOENT) {
            return 0;  // no custom serial number set
        }
        BASE_ERR(MLIBC_ERR_IO);
        return -1;
    }
    return merohost::KvCopyOut(strSerial, szBuf, cbBuf) - 1;
}

extern "C" int MLIBGetSerialNumber(char *szBuf, int cbBuf)
{
    if (merohost::FaultHit("MLIBGetSerialNumber")) {
        return -1;
    }
    if (szBuf == nullptr || cbBuf <= 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    szBuf[0] = '\0';
    std::string strSerial;
    if (ReadFirstLine(MHOST_SERIAL, &strSerial) != 0) {
        BASE_ERR(errno == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return -1;
    }
    if (strSerial.empty()) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return -1;
    }
    return merohost::KvCopyOut(strSerial, szBuf, cbBuf) - 1;
}
