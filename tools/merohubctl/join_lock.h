// The box-wide lock of the host's join and leave flows: while a join or a
// leave runs, another one waits for it (at most I_JOIN_LOCK_WAIT_SECONDS,
// less when the platform's lock settings cap timed waits) and then gives up
// with "another join is running", having changed nothing.
#ifndef MEROHUBCTL_JOIN_LOCK_H
#define MEROHUBCTL_JOIN_LOCK_H

namespace ctl {

// The longest a join or leave waits for the one that runs.
constexpr int I_JOIN_LOCK_WAIT_SECONDS = 60;

class JoinLock {
public:
    JoinLock() = default;
    ~JoinLock();
    JoinLock(const JoinLock &) = delete;
    JoinLock &operator=(const JoinLock &) = delete;

    // Takes the lock for this process's flow; false (logged, and said on
    // standard error by the caller through Failed) when it was not free in
    // time or cannot be taken at all.
    bool Take();
    // Why Take failed, as the command's message.
    const char *Why() const { return m_szWhy; }

private:
    int m_iHandle = -1;
    const char *m_szWhy = "";
};

}  // namespace ctl

#endif
