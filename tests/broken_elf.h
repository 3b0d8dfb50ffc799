// Broken copies of a shared object, for the checks that run before the
// dynamic loader sees a file: the file cut at each header and segment
// boundary, and whole copies whose ELF header names another machine or class.
// The loader maps what the headers describe, so without those checks a cut
// copy kills the process with SIGBUS.
#ifndef ICV_TESTS_BROKEN_ELF_H
#define ICV_TESTS_BROKEN_ELF_H

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace icv_test {

struct BrokenElf {
    std::string what;
    std::vector<char> bytes;
};

inline std::vector<char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<BrokenElf> broken_copies(const std::vector<char> &elf) {
    ElfW(Ehdr) eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    std::set<size_t> cuts = {0,
                             4,
                             sizeof eh - 1,
                             eh.e_phoff + eh.e_phnum * sizeof(ElfW(Phdr)) - 1,
                             elf.size() / 2,
                             elf.size() - 1};
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_filesz != 0) {
            cuts.insert(ph.p_offset + ph.p_filesz - 1);
            cuts.insert(ph.p_offset + 1);
        }
    }
    std::vector<BrokenElf> out;
    for (size_t cut : cuts)
        if (cut < elf.size())
            out.push_back(
                {"cut to " + std::to_string(cut) + " of " + std::to_string(elf.size()) + " bytes",
                 std::vector<char>(elf.begin(), elf.begin() + std::ptrdiff_t(cut))});
    const auto patched = [&](const char *what, size_t offset, const void *value, size_t size) {
        BrokenElf b{what, elf};
        std::memcpy(b.bytes.data() + offset, value, size);
        out.push_back(std::move(b));
    };
    const uint16_t other_machine = eh.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    patched("another machine", offsetof(ElfW(Ehdr), e_machine), &other_machine, 2);
    const unsigned char other_class = eh.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    patched("another class", EI_CLASS, &other_class, 1);
    const uint16_t huge_phnum = 0x7FFF;
    patched("program headers past the end", offsetof(ElfW(Ehdr), e_phnum), &huge_phnum, 2);
    return out;
}

}  // namespace icv_test

#endif
