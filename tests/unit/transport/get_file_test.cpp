// File download against hubsim: the digest of the present file, "not
// modified", the folders, sealing over http, and a local file that stays as
// it was whenever the download does not succeed.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "host/mero_cred.h"
#include "transport_fixture.h"
#include "util/json_text.h"

namespace transporttest {
namespace {

const char *const SZ_FILE_API = "MERO.HUB.RPC.File";
const char *const SZ_FILE_METHOD = "download";
const char *const SZ_UNIT = "hub_send_webapi";

// Lower-case hex MD5 of a file read in pieces; empty when it cannot be read.
std::string Md5OfFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        return std::string();
    }
    EVP_MD_CTX *pCtx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr);
    std::vector<char> piece(1 << 16);
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        EVP_DigestUpdate(pCtx, piece.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int cb = 0;
    EVP_DigestFinal_ex(pCtx, digest, &cb);
    EVP_MD_CTX_free(pCtx);
    std::string strHex;
    char szHex[3];
    for (unsigned int i = 0; i < cb; ++i) {
        snprintf(szHex, sizeof(szHex), "%02x", digest[i]);
        strHex += szHex;
    }
    return strHex;
}

// Names in the folder that a download's temporary file would have.
std::vector<std::string> LeftoverTemporaries(const std::string &strFolder)
{
    std::vector<std::string> names;
    DIR *pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return names;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        if (std::string(pEntry->d_name).find(".tmp") != std::string::npos) {
            names.push_back(pEntry->d_name);
        }
    }
    closedir(pDir);
    return names;
}

struct FileState {
    bool blExists = false;
    ino_t ino = 0;
    struct timespec mtim = {0, 0};
    std::string strContent;
};

FileState StateOf(const std::string &strPath)
{
    FileState state;
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        return state;
    }
    state.blExists = true;
    state.ino = st.st_ino;
    state.mtim = st.st_mtim;
    state.strContent = boxtest::ReadFile(strPath);
    return state;
}

bool Same(const FileState &a, const FileState &b)
{
    return a.blExists == b.blExists && a.ino == b.ino && a.mtim.tv_sec == b.mtim.tv_sec &&
           a.mtim.tv_nsec == b.mtim.tv_nsec && a.strContent == b.strContent;
}

class GetFileTest : public TransportTest {
protected:
    int GetFile(const std::string &strLocal, const std::string &strServerPath, Json::Value &jsParams)
    {
        jsParams["path"] = strServerPath;
        return MEROHUBClientGetFile(strLocal, SZ_FILE_API, 1, SZ_FILE_METHOD, jsParams);
    }
    int GetFile(const std::string &strLocal, const std::string &strServerPath)
    {
        Json::Value jsParams(Json::objectValue);
        return GetFile(strLocal, strServerPath, jsParams);
    }
    // The "md5" of the last download request hubsim received ("" when none was sent).
    std::string SentMd5()
    {
        const Json::Value jsRequests = RequestsFor(SZ_FILE_API);
        if (jsRequests.empty()) {
            ADD_FAILURE() << "hubsim received no download";
            return std::string();
        }
        const Json::Value &jsForm = jsRequests[jsRequests.size() - 1]["form"];
        Json::Value jsMd5;
        if (!jsForm.isMember("md5")) {
            return std::string();
        }
        EXPECT_TRUE(hubjson::FromString(jsForm["md5"].asString(), jsMd5));
        return jsMd5.asString();
    }
};

// Without a digest the request goes without "md5" and the download still
// lands, in folders made for it.
TEST_F(GetFileTest, DownloadWithoutDigestCreatesFoldersAndFile)
{
    struct Row {
        const char *szWhat;
        bool blLocalFileExists;
        const char *szFault;   // platform call made to fail, or null
        const char *szLine;    // what is logged
    };
    const Row rows[] = {
        {"no local file", false, nullptr, "getline error."},
        {"digest program cannot start", true, "MLIBCPopen", "MLIBCPopen() error."},
    };
    ASSERT_TRUE(Sim().AddFile("/conf/box.json", "{\"v\":1}\n"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        const std::string strFolder = std::string("/usr/mero/etc/HUB/dl-") + (row.blLocalFileExists ? "a" : "b") + "/sub";
        const std::string strLocal = strFolder + "/box.json";
        if (row.blLocalFileExists) {
            boxtest::RunProgram({"/bin/mkdir", "-p", strFolder});
            boxtest::WriteFile(strLocal, "old\n");
        }
        if (row.szFault) {
            Fault(row.szFault);
        }
        Log().Clear();
        ASSERT_TRUE(Sim().ClearRequests());
        Json::Value jsParams(Json::objectValue);
        EXPECT_EQ(0, GetFile(strLocal, "/conf/box.json", jsParams)) << AllMessages();
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, row.szLine)) << AllMessages();
        EXPECT_EQ("", SentMd5());
        EXPECT_FALSE(jsParams.isMember("md5"));
        EXPECT_EQ("{\"v\":1}\n", boxtest::ReadFile(strLocal));
        struct stat st;
        ASSERT_EQ(0, stat(strFolder.c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 07777);
        EXPECT_TRUE(LeftoverTemporaries(strFolder).empty());
    }
}

// The digest of the present file travels as "md5" and stays in the caller's
// object; the server's "not modified" leaves the file untouched, new content
// replaces it.
TEST_F(GetFileTest, DigestOfThePresentFileDecidesWhetherItIsReplaced)
{
    const std::string strLocal = "/usr/mero/etc/HUB/pkg.bin";
    const std::string strOld("package\0v1\n", 11);
    ASSERT_TRUE(Sim().AddFile("/pkg.bin", strOld));
    ASSERT_EQ(0, GetFile(strLocal, "/pkg.bin")) << AllMessages();
    ASSERT_EQ(strOld, boxtest::ReadFile(strLocal));
    chmod(strLocal.c_str(), 0640);

    // Not modified: 0, nothing written.
    const FileState before = StateOf(strLocal);
    const std::string strOldMd5 = Md5OfFile(strLocal);
    ASSERT_EQ(32u, strOldMd5.size());
    ASSERT_TRUE(Sim().ClearRequests());
    Json::Value jsParams(Json::objectValue);
    EXPECT_EQ(0, GetFile(strLocal, "/pkg.bin", jsParams)) << AllMessages();
    EXPECT_EQ(strOldMd5, SentMd5());
    EXPECT_EQ(strOldMd5, jsParams["md5"].asString());
    EXPECT_EQ(304, RequestsFor(SZ_FILE_API)[0]["status"].asInt());
    EXPECT_TRUE(Same(before, StateOf(strLocal)));

    // Changed on the server: the new content replaces the file, which keeps its permissions.
    ASSERT_TRUE(Sim().AddFile("/pkg.bin", "package v2\n"));
    Json::Value jsAgain(Json::objectValue);
    EXPECT_EQ(0, GetFile(strLocal, "/pkg.bin", jsAgain)) << AllMessages();
    EXPECT_EQ(strOldMd5, jsAgain["md5"].asString());
    EXPECT_EQ("package v2\n", boxtest::ReadFile(strLocal));
    struct stat st;
    ASSERT_EQ(0, stat(strLocal.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_TRUE(LeftoverTemporaries("/usr/mero/etc/HUB").empty());
}

// Whatever stops the download, the local file keeps its content and no
// temporary file is left behind.
TEST_F(GetFileTest, FailedDownloadKeepsTheLocalFile)
{
    const std::string strFolder = "/usr/mero/etc/HUB";
    const std::string strLocal = strFolder + "/settings.json";
    ASSERT_TRUE(Sim().AddFile("/settings.json", "{\"new\":true,\"padding\":\"" + std::string(4096, 'x') + "\"}"));
    struct Row {
        const char *szWhat;
        std::function<void()> fnArrange;
        const char *szServerPath;
    };
    const Row rows[] = {
        {"no MERO.HUB credential",
         [] {
             MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.HUB"));
         },
         "/settings.json"},
        {"connection cut midway",
         [this] {
             Json::Value jsFault;
             jsFault["api"] = SZ_FILE_API;
             jsFault["kind"] = "cut";
             jsFault["count"] = 1;
             ASSERT_TRUE(Sim().SetFault(jsFault));
         },
         "/settings.json"},
        {"no such file on the server", [] {}, "/missing.json"},
        {"token the server does not know",
         [this] { boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), "not-the-box-token"); },
         "/settings.json"},
        {"request cannot be created", [this] { Fault("MERO::CredRequest::CreateWebAPIRequest"); }, "/settings.json"},
        {"response stream refused", [this] { Fault("MERO::CredRequest::SetRespStream"); }, "/settings.json"},
        {"exchange fails", [this] { Fault("MERO::CredRequest::Process"); }, "/settings.json"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), SZ_TOKEN);
        boxtest::RunProgram({"/bin/mkdir", "-p", strFolder});
        boxtest::WriteFile(strLocal, "{\"old\":true}\n");
        const FileState before = StateOf(strLocal);
        row.fnArrange();
        EXPECT_EQ(-1, GetFile(strLocal, row.szServerPath)) << AllMessages();
        EXPECT_TRUE(Same(before, StateOf(strLocal))) << boxtest::ReadFile(strLocal);
        EXPECT_TRUE(LeftoverTemporaries(strFolder).empty());
        ASSERT_TRUE(Sim().ClearFaults());
    }
}

TEST_F(GetFileTest, FolderThatCannotBeMadeIsLoggedWithTheHostError)
{
    Fault("MEROFSMkdirP");
    EXPECT_EQ(-1, GetFile("/usr/mero/etc/HUB/new/a.json", "/a.json"));
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Failed to prepare path [/usr/mero/etc/HUB/new] [0x0F00 MEROFSMkdirP:0]"))
        << AllMessages();
    EXPECT_FALSE(boxtest::FileExists("/usr/mero/etc/HUB/new"));
}

TEST_F(GetFileTest, EmptyPathIsAnInvalidArgument)
{
    EXPECT_EQ(-1, GetFile("", "/a.json"));
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT,
                        "Invaild Argument (!strLocalPath.empty() && std::string::npos == strLocalPath.find('\\0'))=[0]\n"))
        << AllMessages();
}

// Over http the request and the file are sealed; over https TLS protects them.
TEST_F(GetFileTest, HttpDownloadIsSealed)
{
    const std::string strContent("sealed\x01\xfe content\n", 17);
    ASSERT_TRUE(Sim().AddFile("/s.bin", strContent));
    struct Row {
        const char *szProtocol;
        bool blSealed;
    };
    for (const Row &row : {Row{"http", true}, Row{"https", false}}) {
        SCOPED_TRACE(row.szProtocol);
        const int iPort = std::string(row.szProtocol) == "http" ? Sim().HttpPort(0) : Sim().HttpsPort(0);
        boxtest::StoreHubCredential(row.szProtocol, "127.0.0.1", iPort, SZ_TOKEN);
        ASSERT_TRUE(Sim().ClearRequests());
        const std::string strLocal = std::string("/usr/mero/etc/") + row.szProtocol + ".bin";
        EXPECT_EQ(0, GetFile(strLocal, "/s.bin")) << AllMessages();
        EXPECT_EQ(strContent, boxtest::ReadFile(strLocal));
        const Json::Value jsRequests = RequestsFor(SZ_FILE_API);
        ASSERT_EQ(1u, jsRequests.size());
        EXPECT_EQ(row.blSealed, jsRequests[0]["sealed"].asBool());
        if (row.blSealed) {
            EXPECT_EQ(std::string::npos, Text(jsRequests[0]["body"]).find(SZ_TOKEN));
        }
    }
}

// A local path that begins with "-" is digested as a file, not taken as an option.
TEST_F(GetFileTest, PathBeginningWithDashIsDigestedAsAFile)
{
    ASSERT_EQ(0, mkdir("/tmp/dl", 0755));
    ASSERT_EQ(0, chdir("/tmp/dl"));
    boxtest::WriteFile("/tmp/dl/-md5", "present\n");
    ASSERT_TRUE(Sim().AddFile("/n.txt", "next\n"));
    EXPECT_EQ(0, GetFile("-md5", "/n.txt")) << AllMessages();
    EXPECT_EQ("next\n", boxtest::ReadFile("/tmp/dl/-md5"));
    chdir("/");
    boxtest::WriteFile("/tmp/expected", "present\n");
    EXPECT_EQ(Md5OfFile("/tmp/expected"), SentMd5());
}

// A local path that holds no regular file is refused at once: the digest
// program never reads it (a FIFO or a device would never end) and nothing is
// asked of the server.  Run through merohubctl, so that a hang is bounded.
TEST_F(GetFileTest, LocalPathThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_TRUE(Sim().AddFile("/f.bin", "new\n"));
    ASSERT_EQ(0, mkdir("/tmp/dl", 0755));
    ASSERT_EQ(0, mkfifo("/tmp/dl/fifo", 0644));
    ASSERT_EQ(0, symlink("/dev/zero", "/tmp/dl/zero"));
    ASSERT_EQ(0, mkdir("/tmp/dl/folder", 0755));
    for (const char *szPath : {"/tmp/dl/fifo", "/tmp/dl/zero", "/tmp/dl/folder"}) {
        SCOPED_TRACE(szPath);
        Log().Clear();
        ASSERT_TRUE(Sim().ClearRequests());
        EXPECT_EQ(1, boxtest::RunProgram({MEROHUBCTL_BIN, "get-file", szPath, SZ_FILE_API, "1", SZ_FILE_METHOD,
                                          "{\"path\":\"/f.bin\"}"},
                                         nullptr, 30));
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, std::string("The local file [") + szPath + "] is not a regular file"))
            << AllMessages();
        EXPECT_TRUE(RequestsFor(SZ_FILE_API).empty());
    }
    struct stat st;
    ASSERT_EQ(0, lstat("/tmp/dl/fifo", &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, lstat("/tmp/dl/zero", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(LeftoverTemporaries("/tmp/dl").empty());
}

// Names up to NAME_MAX download, also where the temporary file's suffix
// would not fit beside them.
TEST_F(GetFileTest, LongestFileNamesDownload)
{
    ASSERT_TRUE(Sim().AddFile("/n.bin", "named\n"));
    ASSERT_EQ(0, mkdir("/tmp/names", 0755));
    std::string strWide;  // two-byte characters: 254 bytes
    while (strWide.size() < 254) strWide += "\xC3\xA9";
    for (const std::string &strName :
         {std::string(245, 'a'), std::string(246, 'b'), std::string(250, 'c'), std::string(255, 'd'), strWide}) {
        SCOPED_TRACE(strName.size());
        const std::string strLocal = "/tmp/names/" + strName;
        EXPECT_EQ(0, GetFile(strLocal, "/n.bin")) << AllMessages();
        EXPECT_EQ("named\n", boxtest::ReadFile(strLocal));
        EXPECT_EQ(0, GetFile(strLocal, "/n.bin")) << AllMessages();  // again: not modified
        EXPECT_EQ("named\n", boxtest::ReadFile(strLocal));
    }
    EXPECT_TRUE(LeftoverTemporaries("/tmp/names").empty());
}

// A download killed midway leaves its temporary file; the next download of
// the same target removes it, but never one that a running writer holds.
TEST_F(GetFileTest, TemporaryOfAKilledDownloadIsRemovedByTheNext)
{
    const std::string strFolder = "/tmp/killed";
    const std::string strLocal = strFolder + "/pkg.bin";
    ASSERT_TRUE(Sim().AddFile("/pkg.bin", "package\n"));
    ASSERT_EQ(0, mkdir(strFolder.c_str(), 0755));
    Json::Value jsFault;
    jsFault["api"] = SZ_FILE_API;
    jsFault["kind"] = "delay";
    jsFault["ms"] = 20000;
    jsFault["count"] = 1;
    ASSERT_TRUE(Sim().SetFault(jsFault));
    const pid_t pid = fork();
    if (pid == 0) {
        execl(MEROHUBCTL_BIN, MEROHUBCTL_BIN, "get-file", strLocal.c_str(), SZ_FILE_API, "1", SZ_FILE_METHOD,
              "{\"path\":\"/pkg.bin\"}", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The download waits for its answer once its temporary file is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (LeftoverTemporaries(strFolder).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::vector<std::string> stale = LeftoverTemporaries(strFolder);
    ASSERT_EQ(1u, stale.size());
    ASSERT_TRUE(Sim().ClearFaults());

    // A writer of this process is still at work on its own temporary file.
    merobase::ReplacementFile writing;
    ASSERT_EQ(0, writing.Open(strLocal));
    ASSERT_EQ(2u, LeftoverTemporaries(strFolder).size());

    EXPECT_EQ(0, GetFile(strLocal, "/pkg.bin")) << AllMessages();
    EXPECT_EQ("package\n", boxtest::ReadFile(strLocal));
    const std::vector<std::string> left = LeftoverTemporaries(strFolder);
    ASSERT_EQ(1u, left.size());
    EXPECT_NE(stale[0], left[0]) << "the killed download's file is gone, the running writer's stays";
}

// The digest program's first line tells no digest: a local name with a line
// break gives a first line without a space ("MD5(a") or one whose last space
// ends it ("MD5(x "); each is logged as its row says, and the download goes
// on without "md5".  A path that names no file is refused at once.
TEST_F(GetFileTest, DigestLineWithoutADigestIsLoggedAndTheDownloadGoesOn)
{
    ASSERT_EQ(0, mkdir("/tmp/dl", 0755));
    ASSERT_TRUE(Sim().AddFile("/n.txt", "next\n"));
    const struct {
        const char *szLocal;
        const char *szLine;
    } kCases[] = {
        {"/tmp/dl/a\nb", "strrchr(szLine, ' ') error."},
        {"/tmp/dl/x \ny", "md5 output failed"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szLine);
        boxtest::WriteFile(c.szLocal, "present\n");
        Log().Clear();
        Json::Value jsParams(Json::objectValue);
        EXPECT_EQ(0, GetFile(c.szLocal, "/n.txt", jsParams)) << AllMessages();
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", c.szLine)) << AllMessages();
        EXPECT_FALSE(jsParams.isMember("md5"));
        EXPECT_EQ("", SentMd5());
        EXPECT_EQ("next\n", boxtest::ReadFile(c.szLocal));
    }
    const size_t nRequests = RequestsFor(SZ_FILE_API).size();
    EXPECT_EQ(-1, GetFile("/tmp/dl/", "/n.txt"));
    EXPECT_EQ(nRequests, RequestsFor(SZ_FILE_API).size()) << "nothing was asked for a path without a file name";
}

// A download killed before it replaced its target left its temporary file:
// the next download of that target removes it, but never one that a writer
// still holds, nor one of another target.
TEST_F(GetFileTest, NextDownloadRemovesTheTemporaryFilesOfEndedOnes)
{
    ASSERT_EQ(0, mkdir("/tmp/dl", 0755));
    ASSERT_TRUE(Sim().AddFile("/n.txt", "next\n"));
    for (const char *szName : {"f.tmpAAAAAA", "f.tmpBBBBBB", "g.tmpCCCCCC"}) {
        boxtest::WriteFile(std::string("/tmp/dl/") + szName, "half\n");
    }
    const int fdHeld = open("/tmp/dl/f.tmpBBBBBB", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdHeld, 0);
    ASSERT_EQ(0, flock(fdHeld, LOCK_EX));
    EXPECT_EQ(0, GetFile("/tmp/dl/f", "/n.txt")) << AllMessages();
    close(fdHeld);
    EXPECT_EQ("next\n", boxtest::ReadFile("/tmp/dl/f"));
    EXPECT_FALSE(boxtest::FileExists("/tmp/dl/f.tmpAAAAAA"));
    EXPECT_TRUE(boxtest::FileExists("/tmp/dl/f.tmpBBBBBB"));
    EXPECT_TRUE(boxtest::FileExists("/tmp/dl/g.tmpCCCCCC"));
}

// Peak resident size of this process since the mark was reset, in KiB.
long PeakResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("VmHWM:", 0) == 0) {
            return std::stol(strLine.substr(6));
        }
    }
    return -1;
}

// A large file streams to the disk: the process's memory stays far below its size.
TEST_F(GetFileTest, LargeDownloadStreamsToTheDisk)
{
    const uint64_t cbFile = 200ull << 20;
    ASSERT_TRUE(Sim().GenerateFile("/big.bin", cbFile, 7));
    SetRequestTimeouts(5, 120);  // room for a slow (sanitized) build
    const std::string strLocal = "/tmp/big/big.bin";
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak resident mark starts again from the present size
    }
    const long lBefore = PeakResidentKiB();
    ASSERT_EQ(0, GetFile(strLocal, "/big.bin")) << AllMessages();
    const long lPeak = PeakResidentKiB();
    struct stat st;
    ASSERT_EQ(0, stat(strLocal.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(cbFile), st.st_size);
    EXPECT_EQ(Md5OfFile(Sim().FilesDir() + "/big.bin"), Md5OfFile(strLocal));
    printf("peak resident size: %ld KiB before the download, %ld KiB at its peak (file %llu KiB)\n", lBefore, lPeak,
           static_cast<unsigned long long>(cbFile >> 10));
    RecordProperty("peak_resident_kib", static_cast<int>(lPeak));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (up to 256 MiB): the
    // peak then says nothing about the download.
#else
    EXPECT_LT(lPeak - lBefore, 32 * 1024) << "the download took " << (lPeak - lBefore) << " KiB";
#endif
}

}  // namespace
}  // namespace transporttest
