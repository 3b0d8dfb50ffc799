// Decoding ahead: a large UTF-8 file is decoded on a thread of its own,
// while the converter's thread reads the input and converts the text decoded
// before, and the output goes out, so that the three overlap (reading and
// converting together take about as long as decoding). The input goes in
// blocks: the converter's thread reads a block into a free one, the thread
// decodes it in pieces of the size a fill without it decodes, each with what
// a fill records (its segment, events, counts and the line feeds and legacy
// units it found), and a fill takes the text of a piece and records what the
// piece found as if it had decoded it there. The blocks are few and large,
// so that the threads seldom wait for each other.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "source.h"

namespace icv {
namespace {

constexpr size_t PIECE = 64 * 1024;  // input bytes of a decode call, as a fill's
constexpr size_t BLOCK = 4 * PIECE;  // input bytes a block reads
constexpr size_t BLOCKS = 3;
// Room before a block's input for the bytes the block before could not
// decode (a character, or a sequence that may compose, cut by its end).
constexpr size_t CARRY_ROOM = 4096;
// Input bytes looked at before the thread starts.
constexpr size_t SAMPLE = 16 * 1024;

}  // namespace

struct Source::Ahead {
    struct Piece {
        uint64_t text_start = 0;
        size_t text_at = 0, text_len = 0;  // in the block's text
        uint64_t offset = 0;               // input offset of its first byte
        size_t raw_at = 0, raw_len = 0;    // in the block's input
        uint64_t raw_total = 0;            // input bytes read when it was decoded
        uint64_t characters = 0, composed = 0;
        std::vector<SourceEvent> events;
        bool finds_valid = false;
        std::unique_ptr<Finds> finds = std::make_unique<Finds>();
        size_t given = 0;  // text bytes fills have taken
    };
    struct Block {
        PageBuffer<unsigned char> raw = page_buffer<unsigned char>(CARRY_ROOM + BLOCK);
        PageBuffer<unsigned char> text = page_buffer<unsigned char>(2 * (CARRY_ROOM + BLOCK));
        std::vector<Piece> pieces;
        size_t count = 0;  // pieces in use
        size_t next = 0;   // the next piece a fill takes
        // Read into it: input bytes (after CARRY_ROOM), whether the input
        // ends there, and the errno of a read that failed there.
        size_t read = 0;
        bool eof = false;
        int read_error = 0;
        uint64_t read_total = 0;  // input bytes read up to its end
        // Decoded:
        bool last = false;   // no block follows
        int error = 0;       // last: the errno of a read that failed
        size_t pending = 0;  // error: input bytes read but not decoded
    };

    std::unique_ptr<Source> dec;
    int fd = -1;
    Block blocks[BLOCKS];
    std::mutex mutex;
    std::condition_variable filled_cv, free_cv;
    std::deque<Block *> filled, free, to_decode;
    std::atomic<bool> stop{false};
    std::thread thread;
    Block *cur = nullptr;             // the block fills take from
    unsigned char tail_[CARRY_ROOM];  // the thread's: bytes a block left
    // The converter's thread: the input is read to its end, a read failed,
    // input bytes read.
    bool read_done = false;
    uint64_t read_total = 0;

    void run();
    // The decoding thread's loop; false when it was stopped.
    bool decode_blocks();
    Block *take_to_decode();
    void publish(Block *b);
    // Reads into the free blocks and hands them to the thread.
    void read_blocks();
};

Source::Source() = default;

Source::~Source() {
    finish();
}

Source::Ahead::Block *Source::Ahead::take_to_decode() {
    std::unique_lock lock(mutex);
    free_cv.wait(lock, [&] { return stop || !to_decode.empty(); });
    if (stop) return nullptr;
    Block *b = to_decode.front();
    to_decode.pop_front();
    return b;
}

void Source::Ahead::read_blocks() {
    while (!read_done) {
        Block *b;
        {
            std::lock_guard lock(mutex);
            if (free.empty()) return;
            b = free.front();
            free.pop_front();
        }
        unsigned char *raw = b->raw.get() + CARRY_ROOM;
        b->read = 0;
        b->eof = false;
        b->read_error = 0;
        while (b->read < BLOCK) {
            const ssize_t n = ::read(fd, raw + b->read, BLOCK - b->read);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) b->read_error = errno;
                b->eof = n == 0;
                read_done = true;
                break;
            }
            b->read += size_t(n);
        }
        read_total += b->read;
        b->read_total = read_total;
        {
            std::lock_guard lock(mutex);
            to_decode.push_back(b);
        }
        free_cv.notify_one();
    }
}

void Source::Ahead::publish(Block *b) {
    {
        std::lock_guard lock(mutex);
        filled.push_back(b);
    }
    filled_cv.notify_one();
}

void Source::Ahead::run() {
    Block *failed = nullptr;
    try {
        if (decode_blocks()) return;
    } catch (const std::bad_alloc &) {
        // Nothing more can be decoded: the input ends there, as after a
        // failed read.
        failed = take_to_decode();
        if (failed == nullptr) return;
        failed->count = failed->next = 0;
        failed->last = true;
        failed->error = ENOMEM;
        failed->pending = 0;
        publish(failed);
    }
}

bool Source::Ahead::decode_blocks() {
    Source &d = *dec;
    size_t tail_len = 0;
    for (;;) {
        Block *b = take_to_decode();
        if (b == nullptr) return true;
        b->count = b->next = 0;
        b->last = false;
        b->error = 0;
        b->pending = 0;
        // The bytes the block before left go before what was read.
        unsigned char *raw = b->raw.get() + CARRY_ROOM - tail_len;
        if (tail_len > 0) memcpy(raw, tail_, tail_len);
        const size_t have = tail_len + b->read;
        const bool eof = b->eof;
        d.raw_total_ = b->read_total;
        size_t pos = 0, tw = 0;
        for (;;) {
            if (!d.started_) {
                const size_t mark = d.mark_length(raw + pos, have - pos, eof);
                if (mark != SIZE_MAX) {
                    d.started_ = true;
                    pos += mark;
                    d.raw_done_ += mark;
                }
            }
            const size_t given = std::min(have - pos, PIECE);
            const bool at_eof = eof && given == have - pos;
            size_t used = 0, written = 0;
            if (d.started_ && given > 0) {
                d.finds_valid_ = false;
                const uint64_t chars = d.characters_, composed = d.composed_;
                unsigned char *text = b->text.get() + tw;
                const size_t room = 2 * (CARRY_ROOM + BLOCK) - tw;
                used = d.decode(raw + pos, given, at_eof, text, room, written);
                // A full piece that still makes no step is read as if it
                // ended there.
                if (used == 0 && written == 0 && given == PIECE && !at_eof)
                    used = d.decode(raw + pos, given, true, text, room, written);
                d.characters_ += written / 2;
                if (used > 0) {
                    if (b->pieces.size() == b->count) b->pieces.emplace_back();
                    Piece &p = b->pieces[b->count++];
                    p.text_start = d.text_;
                    p.text_at = tw;
                    p.text_len = written;
                    p.offset = d.raw_done_;
                    p.raw_at = size_t(raw + pos - b->raw.get());
                    p.raw_len = used;
                    p.raw_total = d.raw_total_;
                    p.characters = d.characters_ - chars;
                    p.composed = d.composed_ - composed;
                    p.events.clear();
                    for (SourceEvent &e : d.events_) p.events.push_back(std::move(e));
                    d.events_.clear();
                    p.finds_valid = d.finds_valid_;
                    if (p.finds_valid) copy_finds(*p.finds, d.finds_);
                    p.given = 0;
                    pos += used;
                    tw += written;
                    d.raw_done_ += used;
                    d.text_ += written;
                    continue;
                }
            }
            // Nothing more to decode in this block.
            if (b->read_error != 0 || eof) {
                // At the end, what makes no step is dropped, as without the
                // thread.
                b->last = true;
                b->error = b->read_error;
                b->pending = b->read_error != 0 ? have - pos : 0;
                publish(b);
                return false;
            }
            tail_len = have - pos;
            if (tail_len > CARRY_ROOM) abort();  // no step waits for that many bytes
            memcpy(tail_, raw + pos, tail_len);
            publish(b);
            break;
        }
    }
}

bool Source::start_ahead(int fd) {
    // On one CPU the threads would only take turns.
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) return false;
    // Text of mostly ASCII decodes about as fast as it is read, and the
    // hand-overs would cost more than the thread gains: the start of the
    // input decides.
    unsigned char sample[SAMPLE];
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const ssize_t n = at < 0 ? -1 : pread(fd, sample, SAMPLE, at);
    if (n <= 0) return false;
    size_t high = 0;
    for (ssize_t i = 0; i < n; ++i) high += sample[i] >> 7;
    if (high * 4 < size_t(n)) return false;
    std::unique_ptr<Source> dec = make_decoder();
    if (dec == nullptr) return false;
    auto a = std::make_unique<Ahead>();
    a->dec = std::move(dec);
    a->dec->begin();
    a->fd = fd;
    for (Ahead::Block &b : a->blocks) a->free.push_back(&b);
    Ahead *raw = a.get();
    ahead_ = std::move(a);
    // The thread takes no signals: they go to the main thread, whose
    // handlers and held signals stay as they are.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool made = true;
    try {
        raw->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error &) {
        made = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!made) {
        ahead_.reset();
        return false;
    }
    started_ = true;
    return true;
}

void Source::copy_finds(Finds &to, const Finds &from) {
    to.feeds = from.feeds;
    to.after_last_feed = from.after_last_feed;
    to.found = from.found;
    std::copy_n(from.legacy, std::min(from.found, Finds::CAP), to.legacy);
}

ssize_t Source::fill_ahead(char *out, size_t room, char **view) {
    Ahead &a = *ahead_;
    scan_.valid = false;
    for (;;) {
        if (a.cur == nullptr) {
            a.read_blocks();
            std::unique_lock lock(a.mutex);
            a.filled_cv.wait(lock, [&] { return !a.filled.empty(); });
            a.cur = a.filled.front();
            a.filled.pop_front();
        }
        Ahead::Block &b = *a.cur;
        if (b.next == b.count) {
            if (b.last) {
                eof_ = true;
                raw_total_ = b.read_total;
                if (b.error != 0) {
                    carry_ = b.pending;
                    errno = b.error;
                    return -1;
                }
                carry_ = 0;
                return 0;
            }
            // The bytes of the segments still in use are kept before the
            // block is read into again.
            settle();
            {
                std::lock_guard lock(a.mutex);
                a.free.push_back(a.cur);
            }
            a.cur = nullptr;
            continue;
        }
        Ahead::Piece &p = b.pieces[b.next];
        if (p.given == 0) {
            Segment seg{p.text_start, p.text_start + p.text_len, p.offset, p.raw_len, {}};
            seg.view = b.raw.get() + p.raw_at;
            segments_.push_back(std::move(seg));
            for (SourceEvent &e : p.events) events_.push_back(std::move(e));
            characters_ += p.characters;
            composed_ += p.composed;
            raw_total_ = p.raw_total;
            raw_done_ = p.offset + p.raw_len;
        }
        size_t n = p.text_len - p.given;
        const bool whole = p.given == 0 && n <= room;
        if (n > room) {
            // A surrogate pair stays in one fill.
            n = room & ~size_t(1);
            const unsigned char *last = b.text.get() + p.text_at + p.given + n - 2;
            if (n >= 4 && (last[0] & 0xFC) == 0xD8) n -= 2;
        }
        char *text = reinterpret_cast<char *>(b.text.get() + p.text_at + p.given);
        if (view != nullptr)
            *view = text;
        else
            memcpy(out, text, n);
        text_ = p.text_start + p.given;
        if (whole && p.finds_valid) set_scan(n, *p.finds);
        text_ += n;
        p.given += n;
        if (p.given == p.text_len) ++b.next;
        if (n > 0) return ssize_t(n);
    }
}

void Source::finish() {
    if (ahead_ == nullptr) return;
    Ahead &a = *ahead_;
    {
        std::lock_guard lock(a.mutex);
        a.stop = true;
    }
    a.free_cv.notify_all();
    if (a.thread.joinable()) a.thread.join();
    // The segments that view the blocks keep their bytes if in use; the
    // blocks stay until the next input, for the text of the last fill.
    settle();
}

}  // namespace icv

namespace icv {

void Source::drop_ahead() {
    finish();
    ahead_.reset();
}

}  // namespace icv
