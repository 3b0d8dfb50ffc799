#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace icv {
namespace {

// The temporary file that a signal handler must remove; written before the
// file is created and cleared after it is renamed or removed.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_active = 0;

void remove_temp_and_die(int sig) {
    if (g_temp_active) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

void install_cleanup_handlers() {
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

Output::~Output() {
    discard();
}

void Output::use_stdout() {
    fd_ = 1;
    owns_fd_ = false;
    name_ = "standard output";
}

bool Output::fail(const char *what, int err) {
    error_ = std::string(what) + " " + name_ + ": " + strerror(err);
    return false;
}

bool Output::open(const std::string &path) {
    name_ = path;
    std::string target = path;
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            target = resolved;
            exists = stat(target.c_str(), &st) == 0;
        } else {
            exists = false;
        }
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail("cannot write", EISDIR);
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) return fail("cannot open", errno);
        owns_fd_ = true;
        return true;
    }

    std::string temp = directory_of(target) + "/." + base_of(target) + ".icv-XXXXXX";
    if (temp.size() >= sizeof g_temp_path)
        return fail("cannot create a temporary file for", ENAMETOOLONG);
    memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    // Block the cleanup signals while the name is handed over, so the handler
    // never sees a half-written state.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    fd_ = mkostemp(g_temp_path, O_CLOEXEC);
    const int err = errno;
    if (fd_ >= 0) g_temp_active = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) return fail("cannot create a temporary file for", err);
    owns_fd_ = true;
    temp_path_ = g_temp_path;
    final_path_ = target;
    // The new file keeps the permissions of the one it replaces; a new file
    // gets the usual 0666 less the umask.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (fchmod(fd_, mode) != 0) return fail("cannot set permissions of", errno);
    if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Only root may give the file away; keeping our ownership is fine.
    }
    return true;
}

bool Output::write(const char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write error on", errno);
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool Output::commit() {
    if (final_path_.empty()) {
        if (owns_fd_) {
            owns_fd_ = false;
            if (close(fd_) != 0) return fail("write error on", errno);
        }
        return true;
    }
    if (fsync(fd_) != 0) {
        const int err = errno;
        discard();
        return fail("cannot sync", err);
    }
    const int closed = close(fd_);
    const int close_err = errno;
    owns_fd_ = false;
    if (closed != 0) {
        discard();
        return fail("write error on", close_err);
    }
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail("cannot replace", err);
    }
    g_temp_active = 0;
    temp_path_.clear();
    // Make the rename itself durable.
    const int dir = ::open(directory_of(final_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    final_path_.clear();
    return true;
}

void Output::discard() {
    if (owns_fd_) {
        close(fd_);
        owns_fd_ = false;
    }
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        g_temp_active = 0;
        temp_path_.clear();
    }
    final_path_.clear();
}

}  // namespace icv
