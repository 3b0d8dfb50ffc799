// The process around the conversion: standard descriptors that were closed at
// start, and the signals that end a run.
#ifndef ICV_CONVERTER_PROCESS_H
#define ICV_CONVERTER_PROCESS_H

#include <signal.h>

namespace icv {

// Remembers which of descriptors 0 to 2 are closed and opens /dev/null on
// them, so that no file opened later takes their place. Call first.
void guard_standard_descriptors();
// Whether descriptor fd (0 to 2) was closed at start.
bool was_closed_at_start(int fd);

// Ignores SIGPIPE (a closed pipe becomes EPIPE) and SIGXFSZ (a file-size
// limit becomes EFBIG), and has the terminating signals that were not ignored
// at start remove the temporary file (see set_cleanup_path) before the
// process dies of them.
void install_signal_handlers();
// Whether SIGPIPE was ignored when the process started.
bool sigpipe_ignored_at_start();
// Ends the process as a filter whose reader went away: by SIGPIPE, unless it
// was ignored at start, then with the given status.
[[noreturn]] void die_of_broken_pipe(int status);

// The file a signal handler removes; nullptr for none. The name is copied.
// False when it is too long to be kept (nothing is registered then).
bool set_cleanup_path(const char *path);

// Holds the terminating signals back while it lives, so that creating a
// temporary file and registering it for removal is one step for them.
class terminating_signals_held {
  public:
    terminating_signals_held();
    ~terminating_signals_held();
    terminating_signals_held(const terminating_signals_held &) = delete;
    terminating_signals_held &operator=(const terminating_signals_held &) = delete;

  private:
    sigset_t old_;
};

}  // namespace icv

#endif
