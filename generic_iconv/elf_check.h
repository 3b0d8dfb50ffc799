// Checks a shared object file before it is handed to the dynamic loader. The
// loader maps the segments that the program headers describe, and touching a
// mapped page beyond the end of a truncated file kills the process with
// SIGBUS, and segments placed over each other or reaching around the address
// space crash it or leave it broken. A file that passes this check is a
// regular file (opened without waiting, so a FIFO or a device never blocks the
// caller), has every header and every segment within its length, its loadable
// segments in order, apart and within the address space, and its dynamic
// section inside the file part of a loadable segment. Every loader of a module
// or library calls it on the path it is about to hand to dlopen and treats any
// verdict but complete as no such file.
#ifndef ICV_ELF_CHECK_H
#define ICV_ELF_CHECK_H

namespace icv {

enum class elf_verdict {
    complete,   // a shared object for this machine, whole
    missing,    // no file at the path
    unusable,   // not a regular readable file, not ELF, for another machine, or
                // with segments the loader cannot place
    truncated,  // a header or a segment lies beyond the end of the file
    transient,  // the check itself failed for lack of memory or descriptors
};

struct elf_check_result {
    elf_verdict verdict;
    int sys_errno;       // of the failing system call, or 0
    const char *reason;  // what is wrong, for a message; empty when complete
};

// Reads the ELF header and the program headers of the file at path and checks
// them against the object this code is part of (class, byte order, machine).
elf_check_result check_elf_object(const char *path);

}  // namespace icv

#endif
