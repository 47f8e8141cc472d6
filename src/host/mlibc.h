// Host core C library: key-value files, file locks, processes, string lists
// and hashes, string utilities, the last-error record and serial numbers.
//
// Conventions of every call here: an int result is negative on failure unless
// stated; text comes back NUL-terminated in the caller's buffer of the size
// passed, cut to fit.  A failing call records code, source file and line in
// the thread's last-error record (MLIBCErrGet and companions).
#ifndef MERO_HOST_MLIBC_H
#define MERO_HOST_MLIBC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error codes the host records.
#define MLIBC_ERR_NONE 0x0000
#define MLIBC_ERR_BAD_PARAMETER 0x0D00   // invalid argument
#define MLIBC_ERR_OUT_OF_MEMORY 0x0100
#define MLIBC_ERR_NOT_FOUND 0x0200       // file, key, record or section not there
#define MLIBC_ERR_IO 0x0300              // read, write, sync or rename failed
#define MLIBC_ERR_LOCK 0x0400            // a lock could not be taken in time
#define MLIBC_ERR_PROCESS 0x0500         // fork or exec failed
#define MLIBC_ERR_FORMAT 0x0600          // a stored file or record cannot be parsed
#define MLIBC_ERR_DATABASE 0x0700        // the credential store failed
#define MLIBC_ERR_INJECTED 0x0F00        // a fault injected by a test

// ---- growable containers -------------------------------------------------

// List of C strings owning copies of its items.  Callers read nItem directly
// and fetch item i with MLIBCSzListGet.
typedef struct _tag_MLIBSZLIST {
    int nAlloc;        // places allocated in pszItem
    int nItem;         // items in use
    char **pszItem;    // nItem owned strings
} MLIBSZLIST;

// One place of a hash.  A place whose szKey is null is empty and skipped.
typedef struct _tag_MLIBSZHASH_PAIR {
    char *szKey;
    char *szValue;
} MLIBSZHASH_PAIR;

// String-to-string map owning its copies.  Callers may walk it: nItem places
// of pPairs in order, skipping a place with a null key.
typedef struct _tag_MLIBSZHASH {
    int nAlloc;
    int nItem;
    MLIBSZHASH_PAIR *pPairs;
} MLIBSZHASH;

// An empty list with room for size items, or null (error recorded).
MLIBSZLIST *MLIBCSzListAlloc(int size);
// Appends a copy of sz, growing the list (which may move: hence the address).
int MLIBCSzListPush(MLIBSZLIST **ppList, const char *sz);
// Item i, or null when i is out of range.
const char *MLIBCSzListGet(const MLIBSZLIST *pList, int i);
void MLIBCSzListFree(MLIBSZLIST *pList);

MLIBSZHASH *MLIBCSzHashAlloc(int size);
// Sets or replaces the value of key (copies both).
int MLIBCSzHashSetValue(MLIBSZHASH **ppHash, const char *szKey, const char *szValue);
// The value of key, or null.
const char *MLIBCSzHashGetValue(const MLIBSZHASH *pHash, const char *szKey);
void MLIBCSzHashFree(MLIBSZHASH *pHash);

// ---- key-value files -----------------------------------------------------
// Format: one key="value" pair a line; inside the quotes \\ \" \n \r and \t are
// escaped, so a value can hold any text and never adds or changes another
// key.  A key holding '=', a quote, a backslash, white space or a line break
// is refused.  Files are replaced whole (temporary file, fsync, rename).

// Positive (the value's length + 1) when the key was found and its value
// copied; 0 when the file exists but has no such key; negative when the file
// is missing or unreadable (error MLIBC_ERR_NOT_FOUND / MLIBC_ERR_IO).
int MLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int cbBuf, int flags);
// Adds the pair or replaces its value; creates a missing file.  0 on success.
int MLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags);
// The pair is gone afterwards: 0, also when the key or the file was absent.
int MLIBCFileRemoveKey(const char *szPath, const char *szKey);
// Every pair of the list's keys is gone afterwards, in one replacement of the
// file (so removing many keys costs one rewrite, not one each): 0, also when
// keys or the file were absent; negative for a key that is no key.
int MLIBCFileRemoveKeys(const char *szPath, const MLIBSZLIST *pslKeys);
// 1 when key holds exactly szExpected, 0 when it holds another value or is
// absent; negative when the file cannot be read.
int MLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int flags);
// Adds every pair of the file to the hash; the number of pairs, negative on failure.
int MLIBCFileGetPair(const char *szPath, MLIBSZHASH **ppHash);
// Sectioned files: "[section]" lines, then key="value" (or key=value) lines.
// Value length + 1 when found; negative when the file, section or key is not there.
int MLIBCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szBuf, int cbBuf);
// Sets key in "/etc/meroinfo.conf".
int MLIBCINFOSetKeyValue(const char *szKey, const char *szValue);

// ---- file locks between processes ----------------------------------------
// Mode 0: exclusive, waits as long as it takes.  Mode 1: exclusive, waits as
// long as it takes (kept apart so callers' modes stay visible in traces).
// The stand-in bounds "as long as it takes" by its lock wait (30 s, or less
// by the box's lock settings) and then fails with MLIBC_ERR_LOCK.
// On success the handle (>= 0) is stored in *pHandle and 0 is returned.
int MLIBCFileLockByFile(const char *szLockPath, int mode, int *pHandle);
// As above, giving up after iSeconds with a negative result (MLIBC_ERR_LOCK)
// (or sooner, when the box's lock settings allow a shorter wait).
int MLIBCFileLockTimeByFile(const char *szLockPath, int mode, int iSeconds, int *pHandle);
int MLIBCFileUnlockByFile(int handle);

// ---- processes and files -------------------------------------------------
// Runs szProgram with up to four arguments (unused ones null), no shell,
// waits for it; its exit status, negative when it could not be run.
int MLIBCExec(const char *szProgram, const char *a1, const char *a2, const char *a3, const char *a4);
// Runs szProgram with argv (null-terminated, argv[0] the program), no shell.
// flags 1: wait for it and give its exit status; 0: do not wait (detached).
int MLIBCExecv(const char *szProgram, const char *const argv[], int flags);
// Standard output of szProgram run with the null-terminated argument list
// (no shell); only mode "r".  Null on failure.  Close with MLIBCPclose.
FILE *MLIBCPopen(const char *szProgram, const char *szMode, ...);
// Closes the stream and reaps the program; its exit status.
int MLIBCPclose(FILE *pStream);
// Like fork: negative on failure, 0 in the child, the child's id in the
// parent.  Flag 0x20: the child is detached (double fork): the caller never
// waits and no zombie is left; the id given is that of the detached process.
pid_t MLIBCProcForkEx(int flags);
#define MLIBC_FORK_DETACH 0x20
// 1 when the process runs, 0 when not.
int MLIBCProcAlive(pid_t pid);
// 1 when the path exists, 0 when not, negative on a bad argument.
int MLIBCFileExist(const char *szPath);

// ---- strings -------------------------------------------------------------
// Appends every non-empty token of szText to *ppList in order; the count, -1 on failure.
int MLIBCStrTok(const char *szText, const char *szDelims, MLIBSZLIST **ppList);
// Replaces every occurrence of szPattern in szBuf (in place), never writing
// past cbBuf bytes: a replacement that would not fit ends the replacing.
// The number of replacements, negative on a bad argument.
int MLIBCStrReplace(char *szBuf, const char *szPattern, const char *szReplacement, int flags, size_t cbBuf);
// szDst (at least strlen(szSrc)+1 bytes) = szSrc less szChars at both ends;
// positive (its length) when not empty, 0 when empty, negative on bad arguments.
int MLIBCStrTrim(const char *szSrc, char *szDst, const char *szChars);
// The text up to the next delimiter, NUL-terminated in place, the cursor
// moved past it; null when nothing is left.
char *MLIBCStrTokIndex(char **pszCursor, const char *szDelims);

// ---- last error (thread-local) --------------------------------------------
void MLIBCErrSetEx(int code, const char *szFile, int line);
int MLIBCErrGet(void);
// Never null: "" when nothing was recorded.
const char *MLIBCErrorGetFile(void);
int MLIBCErrorGetLine(void);

// ---- result lists ---------------------------------------------------------
typedef struct _tag_MLIBMRESULT MLIBMRESULT;
MLIBMRESULT *MLIBCMResultAlloc(void);
void MLIBCMResultFree(MLIBMRESULT *pResult);

// ---- serial numbers -------------------------------------------------------
// The box's custom serial number (may be empty: 0 with ""); negative when it cannot be read.
int MLIBGetCustomSerialNumber(char *szBuf, int cbBuf);
// The box's serial number; negative when it cannot be read.
int MLIBGetSerialNumber(char *szBuf, int cbBuf);

#ifdef __cplusplus
}
#endif

#endif
