#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <unistd.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "process.h"

namespace icv {
namespace {

// A temporary name is "." + the target's name + TEMP_SUFFIX, the name cut so
// that the whole stays within NAME_MAX.
constexpr char TEMP_SUFFIX[] = ".icv-XXXXXX";
constexpr size_t TEMP_SUFFIX_LEN = sizeof TEMP_SUFFIX - 1;
constexpr int MAX_LINKS = 40;  // as the kernel's limit on links in a path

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

std::string temp_template(const std::string &dir, const std::string &base) {
    const std::string kept = base.substr(0, NAME_MAX - 1 - TEMP_SUFFIX_LEN);
    return dir + "/." + kept + TEMP_SUFFIX;
}

// Fills the trailing XXXXXX of a template with random letters and digits.
void randomise(std::string &name) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6] = {};
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
        const auto seed = unsigned(getpid()) ^ unsigned(clock());
        for (unsigned i = 0; i < sizeof r; ++i) r[i] = (unsigned char)(seed >> (i * 5));
    }
    for (size_t i = 0; i < 6; ++i) name[name.size() - 6 + i] = chars[r[i] % (sizeof chars - 1)];
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The descriptor that a path names directly: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N or /proc/PID/fd/N of this process;
// -1 for any other path.
int named_descriptor(const std::string &path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/", own.c_str()}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return atoi(digits.c_str());
    }
    return -1;
}

// A descriptor connected to the local socket at path (stream, else
// sequenced-packet), or -1 with errno set.
int connect_local_socket(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENXIO;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return fd;
        const int err = errno;
        close(fd);
        errno = err;
        if (err != EPROTOTYPE) return -1;
    }
    return -1;
}

// Writes all of data to fd; 0, or the errno of the write that failed.
int write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        len -= size_t(n);
    }
    return 0;
}

}  // namespace

// Output to a regular file goes out on a thread of its own: the file system's
// share of a write (taking the pages, the copy into them, delayed allocation)
// costs about as much as the conversion, and so the two overlap. The bytes are
// gathered in two chunks of a MiB, one filled while the other is written, so
// that the threads seldom wait for each other (a hand-over is a wake-up); the
// two lie in one huge page where the system gives one (one fault, not 512).
// After a failed write the rest is dropped; the failure shows at the next
// write() or drain().
//
// Once a chunk is written, the thread also starts writing its pages to the
// disk, without waiting for them, so that a sync or fsync after the run has
// little left to do. While the disk keeps up that costs the run nothing; once
// starting the write-out takes twice as long as the write (a disk slower than
// the conversion, whose queue is full), it stops, and the rest waits for the
// kernel as before.
class Output::Writer {
  public:
    // write_back: start the disk writes as the output goes (not for a file
    // that only gathers the output for a while).
    Writer(int fd, bool write_back) : fd_(fd), write_back_(write_back) {}
    ~Writer() { stop(); }

    // Copies data into the chunk being filled; a full chunk goes to the
    // thread. 0, or the errno of a write that failed.
    int write(const char *p, size_t n) {
        while (n > 0) {
            if (failed_.load(std::memory_order_acquire)) return error();
            if (!memory_) allocate();
            Chunk &c = chunks_[fill_];
            const size_t k = std::min(n, CHUNK - c.used);
            memcpy(c.data + c.used, p, k);
            c.used += k;
            p += k;
            n -= k;
            if (c.used == CHUNK) submit();
        }
        return failed_.load(std::memory_order_acquire) ? error() : 0;
    }

    // Waits until everything given to write() is written. 0 or an errno.
    int drain() {
        if (!thread_.joinable()) {
            // Not a chunk yet, or no thread: written here.
            write_here();
            return err_;
        }
        if (chunks_[fill_].used > 0) submit();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return queued_ == 0; });
        return err_;
    }

    // Ends the thread; what it has not written yet is dropped.
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }

  private:
    static constexpr size_t CHUNK = 1 << 20;
    static constexpr size_t CHUNKS = 2;
    static constexpr size_t HUGE_PAGE = 2 << 20;
    static constexpr off_t PAGE = 4096;
    struct Chunk {
        char *data = nullptr;
        size_t used = 0;
    };
    struct Free {
        void operator()(char *p) const { free(p); }
    };

    void allocate() {
        static_assert(CHUNK * CHUNKS % HUGE_PAGE == 0);
        memory_.reset(static_cast<char *>(aligned_alloc(HUGE_PAGE, CHUNK * CHUNKS)));
        if (!memory_) throw std::bad_alloc();
        madvise(memory_.get(), CHUNK * CHUNKS, MADV_HUGEPAGE);
        for (size_t i = 0; i < CHUNKS; ++i) chunks_[i].data = memory_.get() + i * CHUNK;
    }

    int error() {
        std::lock_guard lock(mutex_);
        return err_;
    }

    // Starts the thread; false when none can be made.
    bool start() {
        if (no_thread_) return false;
        written_back_ = lseek(fd_, 0, SEEK_CUR) & ~(PAGE - 1);
        // The thread takes no signals: they go to the main thread, whose
        // handlers and held signals stay as they are.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            no_thread_ = true;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return !no_thread_;
    }

    // Without the thread: the chunk being filled is written at once.
    void write_here() {
        Chunk &c = chunks_[fill_];
        if (c.used > 0 && err_ == 0) err_ = write_all(fd_, c.data, c.used);
        if (err_ != 0) failed_.store(true, std::memory_order_release);
        c.used = 0;
    }

    // Hands the chunk being filled to the thread and waits until another is
    // free to fill (the next in turn: not handed over).
    void submit() {
        if (!thread_.joinable() && !start()) return write_here();
        {
            std::unique_lock lock(mutex_);
            ++queued_;
            work_.notify_one();
            done_.wait(lock, [&] { return queued_ < CHUNKS; });
        }
        fill_ = (fill_ + 1) % CHUNKS;
        chunks_[fill_].used = 0;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return queued_ > 0 || stopping_; });
            if (queued_ == 0) return;
            const Chunk &c = chunks_[head_];
            const bool skip = err_ != 0 || stopping_;
            lock.unlock();
            const int err = skip ? 0 : write_out(c);
            lock.lock();
            if (err != 0) {
                err_ = err;
                failed_.store(true, std::memory_order_release);
            }
            head_ = (head_ + 1) % CHUNKS;
            --queued_;
            done_.notify_one();
        }
    }

    // Writes a chunk, then starts the disk writes of the whole pages written.
    int write_out(const Chunk &c) {
        const auto t0 = std::chrono::steady_clock::now();
        const int err = write_all(fd_, c.data, c.used);
        if (err != 0 || !write_back_) return err;
        const off_t end = lseek(fd_, 0, SEEK_CUR) & ~(PAGE - 1);
        if (written_back_ >= 0 && end > written_back_) {
            const auto t1 = std::chrono::steady_clock::now();
            sync_file_range(fd_, written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);
            if (std::chrono::steady_clock::now() - t1 > 2 * (t1 - t0)) write_back_ = false;
        }
        written_back_ = end;
        return 0;
    }

    const int fd_;
    bool write_back_;                     // the thread's
    off_t written_back_;                  // the thread's: pages before it are on their way
    std::unique_ptr<char, Free> memory_;  // the chunks, from the first write
    Chunk chunks_[CHUNKS];
    size_t fill_ = 0;  // the chunk the main thread fills
    std::thread thread_;
    bool no_thread_ = false;  // none could be made: the main thread writes
    std::mutex mutex_;
    std::condition_variable work_, done_;
    // Under mutex_:
    size_t head_ = 0;    // the next chunk to write
    size_t queued_ = 0;  // chunks handed over and not yet written
    bool stopping_ = false;
    int err_ = 0;
    std::atomic<bool> failed_{false};  // err_ != 0
};

Output::Output() = default;

Output::~Output() {
    discard();
}

bool Output::fail(const char *what, int err) {
    errno_ = err;
    error_ = std::string(what) + " " + name_ + ": " + strerror(err);
    return false;
}

bool Output::open(const std::string &path) {
    name_ = path;
    // Follow the links of the last component by hand, so that a descriptor
    // named on the way is recognised before its magic link is read.
    std::string p = path;
    struct stat st;
    bool exists = false;
    for (int links = 0;; ++links) {
        if (const int fd = named_descriptor(p); fd >= 0) return open_in_place(p, fd);
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail("cannot open", errno);
            break;  // a new file
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (links == MAX_LINKS) return fail("cannot open", ELOOP);
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n < 0) return fail("cannot open", errno);
        buf[n] = '\0';
        p = buf[0] == '/' ? std::string(buf) : directory_of(p) + "/" + buf;
    }
    if (exists && S_ISDIR(st.st_mode)) return fail("cannot write", EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return open_in_place(p, -1);
    if (exists) {
        // The user must be allowed to write the file itself, not only its
        // directory: a read-only file is refused, as a redirection refuses it.
        const int probe = ::open(p.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return fail("cannot write", errno);
        close(probe);
    }
    return open_replacement(p, exists);
}

// A device, FIFO, socket or descriptor: written as it is, never replaced.
bool Output::open_in_place(const std::string &path, int fd_number) {
    if (fd_number >= 0) {
        if (was_closed_at_start(fd_number)) return fail("cannot write", EBADF);
        fd_ = fcntl(fd_number, F_DUPFD_CLOEXEC, 3);
    } else {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        // A socket cannot be opened by name; a listening local socket is
        // connected to instead.
        if (fd_ < 0 && errno == ENXIO) fd_ = connect_local_socket(path);
    }
    if (fd_ < 0) return fail("cannot open", errno);
    owns_fd_ = true;
    return true;
}

bool Output::open_replacement(const std::string &target, bool exists) {
    struct stat st {};
    if (exists && stat(target.c_str(), &st) != 0) return fail("cannot open", errno);
    const std::string dir = directory_of(target);
    // The new file keeps the permissions of the one it replaces; a new file
    // gets the usual 0666 less the umask.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    // An unnamed file disappears with the process, however it ends. It gets
    // its name through /proc/self/fd (or AT_EMPTY_PATH, which needs
    // privilege), so without either a named file is used from the start.
    const bool can_link = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    fd_ = can_link ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    if (fd_ >= 0) {
        anonymous_ = true;
        temp_path_ = temp_template(dir, base_of(target));
    } else if (!create_temporary(dir, base_of(target))) {
        // A file the user may write in a directory the user may not: the
        // output is gathered elsewhere and written over the file in place
        // once the run has succeeded, as iconv(1) writes such a file.
        if (!exists || errno_ != EACCES || !open_staging()) return false;
        final_path_ = target;
        return true;
    }
    owns_fd_ = true;
    final_path_ = target;
    if (fchmod(fd_, mode) != 0) return fail("cannot set permissions of", errno);
    if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Only root may give the file away; keeping our ownership is fine.
    }
    return true;
}

// A named temporary file, for file systems without unnamed ones; a signal
// handler removes it.
bool Output::create_temporary(const std::string &dir, const std::string &base) {
    std::string name = temp_template(dir, base);
    // A signal between the file's creation and its registration would leave
    // it behind.
    terminating_signals_held held;
    if (!set_cleanup_path(name.c_str()))
        return fail("cannot create a temporary file for", ENAMETOOLONG);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd_ = mkostemp(buf.data(), O_CLOEXEC);
    const int err = errno;
    if (fd_ < 0) {
        set_cleanup_path(nullptr);
        return fail("cannot create a temporary file for", err);
    }
    temp_path_ = buf.data();
    set_cleanup_path(temp_path_.c_str());
    return true;
}

// An unnamed file in the temporary directory ($TMPDIR, else /tmp) that
// gathers the output of a file written in place.
bool Output::open_staging() {
    const char *tmpdir = getenv("TMPDIR");
    const std::string dir = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Without unnamed files: a named one, removed at once.
        std::string name = dir + "/.icv-XXXXXX";
        terminating_signals_held held;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) unlink(name.c_str());
    }
    if (fd_ < 0) return fail("cannot create a temporary file for", errno);
    error_.clear();
    errno_ = 0;
    owns_fd_ = true;
    staged_ = true;
    return true;
}

// Copies the gathered output over the target, which keeps its inode, owner
// and permissions. A failure here can leave the target cut short; a
// terminating signal waits until the copy is done.
bool Output::commit_in_place() {
    terminating_signals_held held;
    const int target = ::open(final_path_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (target < 0) {
        const int err = errno;
        discard();
        return fail("cannot write", err);
    }
    char buf[1 << 16];
    int err = lseek(fd_, 0, SEEK_SET) == 0 ? 0 : errno;
    while (err == 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        err = write_all(target, buf, size_t(n));
    }
    if (err == 0 && fsync(target) != 0) err = errno;
    if (close(target) != 0 && err == 0) err = errno;
    discard();
    return err == 0 || fail("write error on", err);
}

bool Output::regular_file() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool Output::write(const char *data, size_t len) {
    if (!writer_checked_) {
        writer_checked_ = true;
        if (background_suits()) writer_ = std::make_unique<Writer>(fd_, !staged_);
    }
    const int err = writer_ ? writer_->write(data, len) : write_all(fd_, data, len);
    return err == 0 || fail("write error on", err);
}

bool Output::drain() {
    const int err = writer_ ? writer_->drain() : 0;
    return err == 0 || fail("write error on", err);
}

// A regular file that is not also the standard error (whose messages would
// then come in another order among the output's bytes).
bool Output::background_suits() const {
    struct stat out, err;
    if (fstat(fd_, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return fstat(2, &err) != 0 || err.st_dev != out.st_dev || err.st_ino != out.st_ino;
}

bool Output::commit() {
    if (writer_) {
        const bool written = drain();
        writer_.reset();
        if (!written) {
            discard();
            return false;
        }
    }
    if (final_path_.empty()) {
        if (owns_fd_) {
            owns_fd_ = false;
            if (close(fd_) != 0) return fail("write error on", errno);
        }
        return true;
    }
    if (staged_) return commit_in_place();
    if (fsync(fd_) != 0) {
        const int err = errno;
        discard();
        return fail("cannot sync", err);
    }
    if (anonymous_) {
        // Give the file a temporary name beside the target, then rename it
        // over the target (a link cannot replace a name).
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        int err = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            randomise(temp_path_);
            if (!set_cleanup_path(temp_path_.c_str())) {
                err = ENAMETOOLONG;
                break;
            }
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_path_.c_str(), AT_SYMLINK_FOLLOW) ==
                    0 ||
                linkat(fd_, "", AT_FDCWD, temp_path_.c_str(), AT_EMPTY_PATH) == 0) {
                err = 0;
                anonymous_ = false;
                break;
            }
            err = errno;
            set_cleanup_path(nullptr);
            if (err != EEXIST) break;
        }
        if (anonymous_) {
            temp_path_.clear();
            discard();
            return fail("cannot create a temporary file for", err);
        }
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
    set_cleanup_path(nullptr);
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
    if (writer_) {
        // A destination written in place gets what it was given, as it
        // would have without the thread.
        if (!holds_back()) writer_->drain();
        writer_.reset();
    }
    if (owns_fd_) {
        close(fd_);
        owns_fd_ = false;
    }
    if (!temp_path_.empty() && !anonymous_) {
        unlink(temp_path_.c_str());
        set_cleanup_path(nullptr);
    }
    temp_path_.clear();
    anonymous_ = false;
    staged_ = false;
    final_path_.clear();
}

}  // namespace icv
