// Progress of the input being converted, on standard error: redrawn in place
// on a terminal, otherwise a plain line at most once a second.
#ifndef ICV_CONVERTER_PROGRESS_H
#define ICV_CONVERTER_PROGRESS_H

#include <cstdint>
#include <string>

namespace icv {

class Progress {
  public:
    explicit Progress(bool enabled);

    void begin(const std::string &name, uint64_t size);
    // bytes read so far; final at the end of the input.
    void update(uint64_t bytes, bool final);
    // Ends a line drawn in place before another message is written.
    void interrupt();

  private:
    bool enabled_;
    bool terminal_;
    std::string name_;
    uint64_t size_ = 0;  // 0 when unknown
    double started_ = 0;
    double last_ = 0;
    bool drawn_ = false;  // a line drawn in place is on the terminal
};

}  // namespace icv

#endif
