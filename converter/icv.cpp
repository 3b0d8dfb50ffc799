// icv: converts UCS-2BE text to EUC-KR (KS X 1001) through a conversion
// module loaded by the host layer, and says where the input could not be
// converted exactly.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "icv_host.h"
#include "output.h"

#ifndef ICV_VERSION
#error "ICV_VERSION must be defined by the build"
#endif
#ifndef ICV_TRANSLIT_PATH
#error "ICV_TRANSLIT_PATH must be defined by the build"
#endif

namespace {

// Exit statuses.
constexpr int EXIT_EXACT = 0;    // everything converted exactly
constexpr int EXIT_LOSSY = 1;    // converted, but characters were replaced or dropped
constexpr int EXIT_STOPPED = 2;  // stopped at illegal or incomplete input
constexpr int EXIT_ERROR = 3;    // usage, module or I/O error

struct Options {
    std::string from = "UCS-2BE";
    std::string to = "EUC-KR";
    std::string output;  // empty: standard output
    std::string module_dir;
    bool list = false;
    std::vector<std::string> inputs;
    icv::Settings settings;
};

bool translit_installed() {
    return access(ICV_TRANSLIT_PATH, R_OK) == 0;
}

void print_help() {
    const bool translit = translit_installed();
    printf(
        "Usage: icv [-f FROM] [-t TO] [OPTION...] [FILE...]\n"
        "Convert UCS-2BE text to EUC-KR (KS X 1001; not CP949/UHC).\n"
        "Reads the FILEs in order, or standard input when there is none or for \"-\".\n"
        "\n"
        "  -f, --from-code=NAME   input code set (default UCS-2BE; UCS2BE is an alias)\n"
        "  -t, --to-code=NAME     output code set (default EUC-KR; EUCKR, CSEUCKR)\n"
        "  -o, --output=FILE      write to FILE; it is replaced only when the run\n"
        "                         succeeds, and may be one of the inputs\n"
        "  -l, --list             list the conversions the module directory offers\n"
        "      --module-dir=DIR   look for conversion modules in DIR\n"
        "\n"
        "Illegal input (surrogate halves, U+FFFE, U+FFFF, an odd last byte):\n"
        "      --illegal=stop     stop with an error naming the place (default)\n"
        "      --illegal=discard  drop it\n"
        "      --illegal=replace  write \"?\"\n"
        "      --illegal=hex      write IL--XX for each byte, e.g. IL--D8IL--00\n"
        "Unmappable characters (valid, but EUC-KR has no code for them):\n"
        "      --unmappable=replace   write \"?\" (default)\n"
        "      --unmappable=discard   drop them\n"
        "      --unmappable=hex       write NI--XX for each byte, e.g. NI--00NI--E9\n"
        "      --unmappable=translit  write a substitute (e -> e, hangul syllables as\n"
        "                             the eight-byte make-up form)%s\n"
        "      --restore=illegal|unmappable|both\n"
        "                         turn IL--XX, NI--XX or both found in the input back\n"
        "                         into the byte XX\n"
        "  -c                     drop illegal input and unmappable characters\n"
        "                         (--illegal=discard --unmappable=discard)\n"
        "\n"
        "  -s, --silent           no warnings or per-character messages\n"
        "      --verbose          also report every unmappable character, with a\n"
        "                         summary per input\n"
        "      --check            convert nothing; list every offending character\n"
        "                         and a summary with a frequency table on standard\n"
        "                         output\n"
        "      --progress         show progress on standard error\n"
        "  -h, --help             show this help\n"
        "  -V, --version          show the version\n"
        "\n"
        "Messages name the input, line:column, byte offset and character index\n"
        "(both counted from 0), the bytes, the code point and the character.\n"
        "\n"
        "Exit status:\n"
        "  0  converted exactly\n"
        "  1  converted with losses (characters replaced, dropped or transliterated)\n"
        "  2  stopped at illegal or incomplete input (-o leaves FILE untouched)\n"
        "  3  usage error, unknown conversion, missing module, or read/write error\n"
        "With --check the status is the one the conversion would have.\n"
        "\n"
        "Environment: ICV_MODULE_PATH names the module directory (default %s);\n"
        "--module-dir overrides it.\n",
        translit ? ""
                 : "\n                             (not available: the transliteration library\n"
                   "                             " ICV_TRANSLIT_PATH
                   " is not installed;\n"
                   "                             characters become \"?\")",
        icv_host_default_module_dir());
}

int usage_error(const std::string &message) {
    fprintf(stderr, "icv: %s\nTry 'icv --help' for more information.\n", message.c_str());
    return EXIT_ERROR;
}

enum LongOnly {
    OPT_ILLEGAL = 256,
    OPT_UNMAPPABLE,
    OPT_RESTORE,
    OPT_VERBOSE,
    OPT_CHECK,
    OPT_PROGRESS,
    OPT_MODULE_DIR,
};

// Parses argv into opts; returns -1 to go on, or an exit status.
int parse(int argc, char **argv, Options &opts) {
    static const option longopts[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"silent", no_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"illegal", required_argument, nullptr, OPT_ILLEGAL},
        {"unmappable", required_argument, nullptr, OPT_UNMAPPABLE},
        {"restore", required_argument, nullptr, OPT_RESTORE},
        {"verbose", no_argument, nullptr, OPT_VERBOSE},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"progress", no_argument, nullptr, OPT_PROGRESS},
        {"module-dir", required_argument, nullptr, OPT_MODULE_DIR},
        {nullptr, 0, nullptr, 0},
    };
    icv::Settings &s = opts.settings;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:o:lcshV", longopts, nullptr)) != -1) {
        const std::string_view arg = optarg != nullptr ? optarg : "";
        switch (c) {
            case 'f':
                opts.from = optarg;
                break;
            case 't':
                opts.to = optarg;
                break;
            case 'o':
                opts.output = optarg;
                break;
            case 'l':
                opts.list = true;
                break;
            case 's':
                s.silent = true;
                break;
            case 'c':
                s.illegal = icv::IllegalPolicy::Discard;
                s.unmappable = icv::UnmappablePolicy::Discard;
                break;
            case 'h':
                print_help();
                return EXIT_EXACT;
            case 'V':
                printf("icv %s\nmodule directory: %s\ntransliteration library: %s (%s)\n",
                       ICV_VERSION, icv_host_module_dir(nullptr), ICV_TRANSLIT_PATH,
                       translit_installed() ? "installed" : "not installed");
                return EXIT_EXACT;
            case OPT_ILLEGAL:
                if (arg == "stop")
                    s.illegal = icv::IllegalPolicy::Stop;
                else if (arg == "discard")
                    s.illegal = icv::IllegalPolicy::Discard;
                else if (arg == "replace")
                    s.illegal = icv::IllegalPolicy::Replace;
                else if (arg == "hex")
                    s.illegal = icv::IllegalPolicy::Hex;
                else
                    return usage_error("--illegal takes stop, discard, replace or hex, not '" +
                                       std::string(arg) + "'");
                break;
            case OPT_UNMAPPABLE:
                if (arg == "replace")
                    s.unmappable = icv::UnmappablePolicy::Replace;
                else if (arg == "discard")
                    s.unmappable = icv::UnmappablePolicy::Discard;
                else if (arg == "hex")
                    s.unmappable = icv::UnmappablePolicy::Hex;
                else if (arg == "translit")
                    s.unmappable = icv::UnmappablePolicy::Translit;
                else
                    return usage_error(
                        "--unmappable takes replace, discard, hex or translit, "
                        "not '" +
                        std::string(arg) + "'");
                break;
            case OPT_RESTORE:
                if (arg == "illegal")
                    s.restore_flags = ICV_HOST_BEHAV_ILLEGAL_RESTORE;
                else if (arg == "unmappable")
                    s.restore_flags = ICV_HOST_BEHAV_NON_ID_RESTORE;
                else if (arg == "both")
                    s.restore_flags =
                        ICV_HOST_BEHAV_ILLEGAL_RESTORE | ICV_HOST_BEHAV_NON_ID_RESTORE;
                else
                    return usage_error("--restore takes illegal, unmappable or both, not '" +
                                       std::string(arg) + "'");
                break;
            case OPT_VERBOSE:
                s.verbose = true;
                break;
            case OPT_CHECK:
                s.check = true;
                break;
            case OPT_PROGRESS:
                s.progress = true;
                break;
            case OPT_MODULE_DIR:
                opts.module_dir = optarg;
                break;
            case ':':
                return usage_error(std::string("option '") + argv[optind - 1] +
                                   "' needs an argument");
            default:
                if (optopt != 0)
                    return usage_error(std::string("unknown option '-") + char(optopt) + "'");
                return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) opts.inputs.emplace_back(argv[i]);
    if (opts.inputs.empty()) opts.inputs.emplace_back("-");
    if (s.check && !opts.output.empty())
        return usage_error("--check writes no output; -o makes no sense with it");
    return -1;
}

int print_pair(const char *from, const char *to, const char *file, void *context) {
    const bool verbose = *static_cast<bool *>(context);
    if (verbose)
        printf("%s -> %s\t%s\n", from, to, file);
    else
        printf("%s -> %s\n", from, to);
    return 0;
}

int list_pairs(const Options &opts) {
    icv_host_error err;
    bool verbose = opts.settings.verbose;
    const int n = icv_host_list(opts.module_dir.c_str(), print_pair, &verbose, &err);
    if (n < 0) {
        fprintf(stderr, "icv: %s\n", err.message);
        return EXIT_ERROR;
    }
    if (n == 0) {
        fprintf(stderr, "icv: no conversion modules in %s\n",
                icv_host_module_dir(opts.module_dir.c_str()));
        return EXIT_ERROR;
    }
    return EXIT_EXACT;
}

std::string count_of(uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void print_summary(const std::string &name, const icv::Counts &c, FILE *to) {
    fprintf(to, "%s: %s, %llu unmappable (%s), %llu illegal\n", name.c_str(),
            count_of(c.characters(), "character").c_str(),
            static_cast<unsigned long long>(c.unmappable),
            count_of(c.unmappable_bytes, "input byte").c_str(),
            static_cast<unsigned long long>(c.illegal));
}

int run(const Options &opts) {
    icv_host_error err;
    icv_host_module *module =
        icv_host_load(opts.from.c_str(), opts.to.c_str(), opts.module_dir.c_str(), &err);
    if (module == nullptr) {
        fprintf(stderr, "icv: %s\n", err.message);
        if (err.code == ICV_HOST_ERR_NOT_FOUND)
            fprintf(stderr, "icv: 'icv -l' lists the conversions available\n");
        return EXIT_ERROR;
    }
    if (std::string_view(icv_host_module_from(module)) != "UCS-2BE") {
        fprintf(stderr, "icv: this converter reads UCS-2BE input only, not %s\n",
                icv_host_module_from(module));
        icv_host_unload(module);
        return EXIT_ERROR;
    }

    icv::Output output;
    if (!opts.settings.check && !opts.output.empty() && opts.output != "-" &&
        !output.open(opts.output)) {
        fprintf(stderr, "icv: %s\n", output.error().c_str());
        icv_host_unload(module);
        return EXIT_ERROR;
    }

    int status = EXIT_EXACT;
    {
        icv::Converter converter(module, opts.settings, output);
        if (!converter.open()) {
            fprintf(stderr, "icv: %s\n", converter.error().c_str());
            status = EXIT_ERROR;
        }
        const bool report_each = opts.settings.verbose && !opts.settings.silent;
        FILE *report = opts.settings.check ? stdout : stderr;
        icv::Outcome outcome = status == EXIT_ERROR ? icv::Outcome::Failed : icv::Outcome::Ok;
        for (const std::string &input : opts.inputs) {
            if (outcome != icv::Outcome::Ok) break;
            const bool is_stdin = input == "-";
            const std::string name = is_stdin ? "(standard input)" : input;
            const int fd = is_stdin ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fprintf(stderr, "icv: cannot open %s: %s\n", input.c_str(), strerror(errno));
                outcome = icv::Outcome::Failed;
                break;
            }
            outcome = converter.convert(name, fd);
            if (!is_stdin) close(fd);
            if (outcome == icv::Outcome::Failed)
                fprintf(stderr, "icv: %s\n", converter.error().c_str());
            if (outcome != icv::Outcome::Failed &&
                (opts.settings.check || (report_each && opts.inputs.size() > 1)))
                print_summary(name, converter.last_file(), report);
        }

        const icv::Counts &t = converter.totals();
        if (outcome == icv::Outcome::Failed)
            status = EXIT_ERROR;
        else if (outcome == icv::Outcome::Stopped ||
                 (opts.settings.check && t.illegal > 0 &&
                  opts.settings.illegal == icv::IllegalPolicy::Stop))
            status = EXIT_STOPPED;
        else if (t.unmappable_bytes > 0 || t.illegal > 0)
            status = EXIT_LOSSY;

        if (opts.settings.check) {
            if (opts.inputs.size() > 1) print_summary("total", t, stdout);
            converter.print_frequency_table(stdout);
        } else if (report_each && status != EXIT_ERROR) {
            print_summary(opts.inputs.size() > 1       ? "total"
                          : opts.inputs.front() == "-" ? "(standard input)"
                                                       : opts.inputs.front(),
                          t, stderr);
        } else if (status == EXIT_LOSSY && !opts.settings.silent) {
            std::string what;
            if (t.unmappable > 0) what = count_of(t.unmappable, "unmappable character");
            if (t.illegal > 0)
                what += (what.empty() ? "" : " and ") + count_of(t.illegal, "illegal sequence");
            fprintf(stderr, "icv: %s not converted exactly; --verbose or --check shows where\n",
                    what.c_str());
        }
    }
    icv_host_unload(module);

    if (opts.settings.check) return status;
    if (status == EXIT_ERROR || status == EXIT_STOPPED) {
        if (!opts.output.empty() && opts.output != "-")
            fprintf(stderr, "icv: %s left unchanged\n", opts.output.c_str());
        output.discard();
        return status;
    }
    if (!output.commit()) {
        fprintf(stderr, "icv: %s\n", output.error().c_str());
        return EXIT_ERROR;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // A closed pipe must show up as a write error, not kill the process
    // silently.
    signal(SIGPIPE, SIG_IGN);
    icv::install_cleanup_handlers();

    Options opts;
    opts.settings.translit_path = ICV_TRANSLIT_PATH;
    opts.settings.translit_available = translit_installed();
    const int status = parse(argc, argv, opts);
    if (status >= 0) return status;
    if (opts.list) return list_pairs(opts);
    return run(opts);
}
