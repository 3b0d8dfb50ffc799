// Where the converted bytes go: standard output, a device or FIFO written in
// place, or a regular file that is replaced only when the run succeeds.
#ifndef ICV_CONVERTER_OUTPUT_H
#define ICV_CONVERTER_OUTPUT_H

#include <cstddef>
#include <string>

namespace icv {

class Output {
  public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // Removes an uncommitted temporary file.
    ~Output();

    // Standard output.
    void use_stdout();

    // path: a regular file (existing or not) is written through a temporary
    // file in the same directory, renamed over it by commit(); anything else
    // that exists (a device, a FIFO) is opened and written in place. False
    // with error() set when it cannot be opened.
    bool open(const std::string &path);

    // Writes all of data; false with error() set on failure (ENOSPC, EPIPE).
    bool write(const char *data, size_t len);

    // Makes the output final: for a replaced file fsync, close and rename,
    // then fsync of the directory. False with error() set on failure, and the
    // temporary file is removed.
    bool commit();

    // Gives up: a temporary file is closed and removed; nothing else changes.
    void discard();

    const std::string &error() const { return error_; }
    // The name to use in messages ("standard output" or the path).
    const std::string &name() const { return name_; }

  private:
    bool fail(const char *what, int err);

    int fd_ = 1;
    bool owns_fd_ = false;
    std::string name_ = "standard output";
    std::string final_path_;  // empty unless writing through a temporary file
    std::string temp_path_;
    std::string error_;
};

// Removes the temporary file of the running Output when the process is
// stopped by SIGINT, SIGTERM or SIGHUP.
void install_cleanup_handlers();

}  // namespace icv

#endif
