// The check of a shared object file against its own length, declared in
// elf_check.h.
#include "generic_iconv/elf_check.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using icv::elf_check_result;
using icv::elf_verdict;

// The program headers read at most; a shared object has about ten.
constexpr size_t MAX_PHDRS = 64;

// These errors come from shortages or interruptions that can pass, so they say nothing about the
// file itself.
bool transient_errno(int e) {
    return e == ENOMEM || e == EMFILE || e == ENFILE || e == EAGAIN || e == EINTR;
}

// Sorts a failed call's errno into a verdict. ENOTDIR counts as missing because part of the path
// is not a directory, so no file can exist there. Anything unlisted, such as EACCES, makes the
// file unusable.
elf_check_result failed_call(int e, const char *reason) {
    if (transient_errno(e)) return {elf_verdict::transient, e, reason};
    if (e == ENOENT || e == ENOTDIR) return {elf_verdict::missing, e, reason};
    return {elf_verdict::unusable, e, reason};
}

// Reads exactly size bytes at offset; false with errno set, or errno 0 when
// the file ends first.
bool read_at(int fd, void *buf, size_t size, off_t offset) {
    auto *p = static_cast<char *>(buf);
    // pread may return fewer bytes than asked, so the loop advances until size reaches zero.
    while (size != 0) {
        const ssize_t n = pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // pread leaves errno alone at end of file; without clearing it, callers would take a
            // stale value for a failed call.
            if (n == 0) errno = 0;
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

// True when [offset, offset + length) lies within a file of file_size bytes.
bool within(uint64_t offset, uint64_t length, uint64_t file_size) {
    // Subtracting instead of adding offset and length avoids wraparound, and the first test keeps
    // the subtraction from going below zero. With a 100-byte file, offset 90 and length 20, 20
    // exceeds the remaining 10, so the range is refused.
    return offset <= file_size && length <= file_size - offset;
}

// The highest address a segment may reach: far below the top of the address
// space, so that no rounding of an end to a page wraps around.
constexpr uint64_t MAX_ADDRESS = uint64_t(1) << 47;

// True when the segment's place in memory neither wraps nor reaches beyond
// what any process could map.
bool memory_fits(const ElfW(Phdr) & p) {
    return p.p_vaddr <= MAX_ADDRESS && p.p_memsz <= MAX_ADDRESS - p.p_vaddr;
}

uint64_t page_down(uint64_t a, uint64_t page) {
    return a & ~(page - 1);
}
uint64_t page_up(uint64_t a, uint64_t page) {
    return page_down(a + page - 1, page);
}

// Marks the object this code is part of for dladdr.
void own_address() {}

// The ELF header of the object this code was loaded from: the machine the
// file must be built for.
const ElfW(Ehdr) * own_header() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&own_address), &info) == 0 || info.dli_fbase == nullptr)
        return nullptr;
    return static_cast<const ElfW(Ehdr) *>(info.dli_fbase);
}

elf_check_result check_headers(int fd, uint64_t file_size) {
    ElfW(Ehdr) eh;
    if (!read_at(fd, &eh, sizeof eh, 0)) {
        if (errno != 0) return failed_call(errno, "cannot read the ELF header");
        return {elf_verdict::truncated, 0, "file ends inside the ELF header"};
    }
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return {elf_verdict::unusable, 0, "not an ELF file"};
    const ElfW(Ehdr) *own = own_header();
    if (own == nullptr) return {elf_verdict::transient, 0, "cannot find this program's ELF header"};
    if (eh.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
        eh.e_ident[EI_DATA] != own->e_ident[EI_DATA] || eh.e_machine != own->e_machine ||
        eh.e_ident[EI_VERSION] != EV_CURRENT)
        return {elf_verdict::unusable, 0, "ELF object for another machine"};
    if (eh.e_type != ET_DYN) return {elf_verdict::unusable, 0, "not a shared object"};
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || eh.e_phnum > MAX_PHDRS)
        return {elf_verdict::unusable, 0, "malformed program header table"};
    if (!within(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(ElfW(Phdr)), file_size))
        return {elf_verdict::truncated, 0, "program headers lie beyond the end of the file"};
    if (eh.e_shnum != 0 && !within(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize, file_size))
        return {elf_verdict::truncated, 0, "section headers lie beyond the end of the file"};

    ElfW(Phdr) ph[MAX_PHDRS];
    if (!read_at(fd, ph, eh.e_phnum * sizeof(ElfW(Phdr)), off_t(eh.e_phoff))) {
        if (errno != 0) return failed_call(errno, "cannot read the program headers");
        return {elf_verdict::truncated, 0, "program headers lie beyond the end of the file"};
    }
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const ElfW(Phdr) *last_load = nullptr;
    const ElfW(Phdr) *dynamic = nullptr;
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        const ElfW(Phdr) &p = ph[i];
        if (p.p_type != PT_NULL && !within(p.p_offset, p.p_filesz, file_size))
            return {elf_verdict::truncated, 0, "a segment lies beyond the end of the file"};
        if (p.p_type == PT_DYNAMIC) dynamic = &p;
        if (p.p_type != PT_LOAD) continue;
        if (p.p_filesz > p.p_memsz || !memory_fits(p))
            return {elf_verdict::unusable, 0, "malformed loadable segment"};
        // The loader maps each segment at a fixed place within one
        // reservation, in order; a segment over an earlier one would replace
        // pages the loader is still writing.
        if (last_load != nullptr &&
            page_down(p.p_vaddr, page) < page_up(last_load->p_vaddr + last_load->p_memsz, page))
            return {elf_verdict::unusable, 0, "loadable segments out of order or overlapping"};
        last_load = &p;
    }
    if (last_load == nullptr || dynamic == nullptr)
        return {elf_verdict::unusable, 0, "no loadable or dynamic segment"};
    // The loader reads the dynamic section from memory, where only the part of
    // a loadable segment that comes from the file holds it.
    bool dynamic_mapped = false;
    for (size_t i = 0; i < eh.e_phnum && !dynamic_mapped; ++i) {
        const ElfW(Phdr) &p = ph[i];
        dynamic_mapped = p.p_type == PT_LOAD && dynamic->p_vaddr >= p.p_vaddr &&
                         dynamic->p_filesz <= p.p_filesz &&
                         dynamic->p_vaddr - p.p_vaddr <= p.p_filesz - dynamic->p_filesz &&
                         dynamic->p_offset - p.p_offset == dynamic->p_vaddr - p.p_vaddr;
    }
    if (!dynamic_mapped || dynamic->p_filesz == 0)
        return {elf_verdict::unusable, 0, "dynamic section outside the loadable segments"};
    return {elf_verdict::complete, 0, ""};
}

}  // namespace

elf_check_result icv::check_elf_object(const char *path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, and opening a
    // device may wait for it or change its state; such files are refused
    // after fstat without ever being read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed_call(errno, "cannot open the file");
    struct stat st;
    elf_check_result result;
    if (fstat(fd, &st) != 0)
        result = failed_call(errno, "cannot read the file's status");
    else if (!S_ISREG(st.st_mode))
        result = {elf_verdict::unusable, 0, "not a regular file"};
    else
        result = check_headers(fd, uint64_t(st.st_size));
    close(fd);
    return result;
}
