// Where the converted bytes go: standard output, something that is not a
// regular file (a device, a FIFO, a socket, a descriptor named as
// /dev/stdout, /dev/fd/N or /proc/self/fd/N), written in place, or a regular
// file that is replaced only when the run succeeds.
#ifndef ICV_CONVERTER_OUTPUT_H
#define ICV_CONVERTER_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string>

namespace icv {

class Output {
  public:
    Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // Removes an uncommitted temporary file.
    ~Output();

    // path: a symbolic link is followed. A regular file (existing or not) is
    // written through a temporary file in its directory that replaces it on
    // commit(); it must be writable by the user. An existing file in a
    // directory the user may not write is written over in place on commit(),
    // from a temporary file elsewhere. Anything else that exists is written
    // in place; a directory is refused. False with error() set.
    bool open(const std::string &path);

    // Writes all of data; false with error() set on failure (ENOSPC, EPIPE,
    // EFBIG under a file-size limit). To a regular file the bytes may still
    // be on their way: a failure then shows at a later write() or drain().
    bool write(const char *data, size_t len);
    // Waits until everything given to write() is written; false with error()
    // set when a write failed.
    bool drain();
    // Whether the last failure was a reader closing the pipe (EPIPE).
    bool broken_pipe() const { return errno_ == EPIPE; }
    // Whether the output goes to a regular file (which takes whole pages best).
    bool regular_file() const;

    // Makes the output final: for a replaced file fsync, then the new file
    // takes the old one's name, then fsync of the directory; for a file
    // written over in place, the output is copied into it, then fsync. False
    // with error() set on failure, and the temporary file is gone.
    bool commit();

    // Gives up: a temporary file is removed; nothing else changes.
    void discard();

    // Whether nothing reaches the destination before commit() (a replaced
    // file, a file written over from a temporary one): discard() then leaves
    // it as it was.
    bool holds_back() const { return !final_path_.empty() || staged_; }

    const std::string &error() const { return error_; }
    // The name to use in messages ("standard output" or the path).
    const std::string &name() const { return name_; }

  private:
    class Writer;
    bool fail(const char *what, int err);
    bool open_in_place(const std::string &path, int fd_number);
    bool open_replacement(const std::string &target, bool exists);
    bool create_temporary(const std::string &dir, const std::string &base);
    bool open_staging();
    bool commit_in_place();
    bool background_suits() const;

    int fd_ = 1;
    bool owns_fd_ = false;
    int errno_ = 0;
    std::string name_ = "standard output";
    std::string final_path_;  // empty unless the output replaces a regular file
    std::string temp_path_;   // a named temporary file, or empty
    bool anonymous_ = false;  // the temporary file has no name yet (O_TMPFILE)
    bool staged_ = false;     // fd_ gathers output to copy over final_path_
    std::string error_;
    std::unique_ptr<Writer> writer_;  // for a regular file, from the first write
    bool writer_checked_ = false;     // whether the first write has decided
};

}  // namespace icv

#endif
