#include "process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace icv {
namespace {

bool g_closed[3];
bool g_sigpipe_ignored = false;

// The temporary file that a signal handler must remove; written with the
// signals blocked.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_active = 0;

// The signals that end the process by default and that a user or a parent
// may send to stop a run. SIGKILL cannot be caught: the temporary file then
// has no name, where the file system allows it (see Output).
constexpr int TERMINATING[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

void remove_temp_and_die(int sig) {
    if (g_temp_active) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void block_terminating(sigset_t &old) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : TERMINATING) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
}

}  // namespace

void guard_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        g_closed[fd] = true;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool was_closed_at_start(int fd) {
    return fd >= 0 && fd < 3 && g_closed[fd];
}

void install_signal_handlers() {
    struct sigaction old {};
    sigaction(SIGPIPE, nullptr, &old);
    g_sigpipe_ignored = old.sa_handler == SIG_IGN;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : TERMINATING) sigaddset(&sa.sa_mask, sig);
    for (int sig : TERMINATING) {
        // A signal ignored at start (nohup, a shell's background job) stays
        // ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

bool sigpipe_ignored_at_start() {
    return g_sigpipe_ignored;
}

void die_of_broken_pipe(int status) {
    if (!g_sigpipe_ignored) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    _exit(status);
}

bool set_cleanup_path(const char *path) {
    if (path != nullptr && strlen(path) >= sizeof g_temp_path) return false;
    sigset_t old;
    block_terminating(old);
    if (path == nullptr) {
        g_temp_active = 0;
    } else {
        strcpy(g_temp_path, path);
        g_temp_active = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return true;
}

terminating_signals_held::terminating_signals_held() {
    block_terminating(old_);
}

terminating_signals_held::~terminating_signals_held() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace icv
