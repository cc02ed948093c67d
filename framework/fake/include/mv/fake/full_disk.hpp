#pragma once

// A full disk for the length of a scope: no file of this process can grow
// beyond a few bytes, so a write of more fails as it does on a full disk
// (with EFBIG rather than ENOSPC), without needing one. Process-wide: only
// for tests that run nothing else meanwhile.

#include <signal.h>
#include <sys/resource.h>

namespace mv::fake {

class FullDisk {
public:
    FullDisk() {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        // The kernel would end the process for a write past the limit.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = old_;
        tiny.rlim_cur = 2;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Whether the limit is in force.
    bool active() const { return ok_; }

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

}  // namespace mv::fake
