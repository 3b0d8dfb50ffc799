// Broken copies of a shared object, for the checks that run before the
// dynamic loader sees a file: the file cut at each header and segment
// boundary, whole copies whose ELF header names another machine or class, and
// whole copies whose program headers place segments over each other, wrap
// around the address space or leave the dynamic section out of the mapped
// file. The loader maps what the headers describe, so without those checks a
// cut copy kills the process with SIGBUS and a misplaced segment with SIGSEGV
// inside the loader, or leaves the loader broken.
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
    // Program headers changed in place: the index of each loadable segment and
    // of the dynamic section.
    std::vector<size_t> loads;
    size_t dynamic = eh.e_phnum;
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) loads.push_back(i);
        if (ph.p_type == PT_DYNAMIC) dynamic = i;
    }
    const auto phdr_at = [&](size_t i) { return eh.e_phoff + i * sizeof(ElfW(Phdr)); };
    const auto with_phdr = [&](const char *what, size_t i, auto change) {
        BrokenElf b{what, elf};
        ElfW(Phdr) ph;
        std::memcpy(&ph, b.bytes.data() + phdr_at(i), sizeof ph);
        change(ph);
        std::memcpy(b.bytes.data() + phdr_at(i), &ph, sizeof ph);
        out.push_back(std::move(b));
    };
    if (loads.size() >= 2) {
        ElfW(Phdr) first;
        std::memcpy(&first, elf.data() + phdr_at(loads[0]), sizeof first);
        with_phdr("second loadable segment over the first", loads[1], [&](ElfW(Phdr) & ph) {
            ph.p_vaddr = first.p_vaddr + (ph.p_offset - first.p_offset) % 4096;
            ph.p_paddr = ph.p_vaddr;
        });
        BrokenElf swapped{"loadable segments out of order", elf};
        std::memcpy(swapped.bytes.data() + phdr_at(loads[0]), elf.data() + phdr_at(loads[1]),
                    sizeof(ElfW(Phdr)));
        std::memcpy(swapped.bytes.data() + phdr_at(loads[1]), elf.data() + phdr_at(loads[0]),
                    sizeof(ElfW(Phdr)));
        out.push_back(std::move(swapped));
    }
    if (!loads.empty())
        with_phdr("last loadable segment's memory size wraps", loads.back(),
                  [](ElfW(Phdr) & ph) { ph.p_memsz = ~uint64_t(0) - 4095; });
    if (dynamic < eh.e_phnum && !loads.empty()) {
        ElfW(Phdr) last;
        std::memcpy(&last, elf.data() + phdr_at(loads.back()), sizeof last);
        with_phdr("dynamic section outside the loadable segments", dynamic,
                  [&](ElfW(Phdr) & ph) { ph.p_vaddr = last.p_vaddr + last.p_memsz + 0x10000; });
    }
    return out;
}

}  // namespace icv_test

#endif
