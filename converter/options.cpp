/*
 * Reads the command line into Options and prints the help, usage and version texts. parse_options
 * stores most settings as getopt_long delivers them, so a later option overrides an earlier one.
 * What depends on the whole line waits until the loop has ended: a //TRANSLIT suffix, the help and
 * version requests, and the checks between options. The error helpers all end in usage_error,
 * whose status is handed straight back to the caller. A return of -1 means go on, and cannot be
 * mistaken for an exit status, as those run from 0 to 3.
 */
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "icv_host.h"
#include "names.h"
#include "translit_path.h"

#ifndef ICV_VERSION
#error "ICV_VERSION must be defined by the build"
#endif

namespace icv {
namespace {

// Whether the module of the default directory has the library; the path
// in s becomes the one that module loads it from.
bool translit_installed(Settings &s, const std::string &module_dir) {
    return default_module_has_translit(s.translit_path, module_dir.c_str());
}

constexpr const char *USAGE =
    "Usage: icv [-lcshV?] [-f FROM] [-t TO] [-o FILE] [--from-code=FROM]\n"
    "           [--to-code=TO] [--list] [--output=FILE] [--silent] [--illegal=POLICY]\n"
    "           [--unmappable=POLICY] [--restore=KIND] [--standard-codes] [--verbose]\n"
    "           [--check] [--progress] [--no-compose] [--module-dir=DIR] [--help]\n"
    "           [--usage] [--version] [FILE...]\n";

void print_help(Settings &s, const std::string &module_dir) {
    // Has to run before the text below is built, because it also sets s.translit_path, which that
    // text quotes.
    const bool installed = translit_installed(s, module_dir);
    const std::string missing =
        "\n                             (not available: the transliteration library\n"
        "                             " +
        s.translit_path +
        " is not installed;\n"
        "                             characters become \"?\")";
    // The four %s take, in order, the note on the missing library, the default module directory,
    // and a label and path for this run's directory, both empty without --module-dir. A literal
    // percent sign in this text must be doubled. The space after \xa9 ends that escape; a hex
    // digit in its place would be read as part of it.
    printf(
        "Usage: icv [-f FROM] [-t TO] [OPTION...] [FILE...]\n"
        "Convert text to EUC-KR (KS X 1001; not CP949/UHC), or EUC-KR to other\n"
        "code sets:\n"
        "  icv -f UTF-8 -t EUC-KR     UTF-8 (or UTF-16, CP949, any code set the C\n"
        "                             library's iconv knows) to EUC-KR\n"
        "  icv -f EUC-KR -t UTF-8     EUC-KR to UTF-8 (or any other code set);\n"
        "                             without -t, to the locale's code set\n"
        "Reads the FILEs in order, or standard input when there is none or for \"-\".\n"
        "\n"
        "  -f, --from-code=NAME   input code set (default UCS-2BE)\n"
        "      --no-compose       leave conjoining jamo (U+1100-U+11FF) as they are;\n"
        "                         by default a sequence that spells a modern\n"
        "                         syllable is converted as that syllable\n"
        "  -t, --to-code=NAME     output code set (default EUC-KR); NAME//TRANSLIT\n"
        "                         means --unmappable=translit, NAME//IGNORE means -c\n"
        "  -o, --output=FILE      write to FILE; a regular file is replaced only when\n"
        "                         the run succeeds, and may be one of the inputs;\n"
        "                         a device, FIFO or /dev/fd/N is written in place\n"
        "  -l, --list             list the accepted code-set names and the\n"
        "                         conversions the module directory offers\n"
        "      --module-dir=DIR   look for conversion modules in DIR\n"
        "\n"
        "Illegal input (surrogate halves, U+FFFE, U+FFFF, an odd last byte; in\n"
        "EUC-KR, bytes that form no character):\n"
        "      --illegal=stop     stop with an error naming the place (default)\n"
        "      --illegal=discard  drop it\n"
        "      --illegal=replace  write \"?\"\n"
        "      --illegal=hex      write IL--XX for each byte, e.g. IL--D8IL--00\n"
        "Unmappable characters (valid, but EUC-KR has no code for them):\n"
        "      --unmappable=replace   write \"?\" (default)\n"
        "      --unmappable=discard   drop them\n"
        "      --unmappable=hex       write NI--XX for each byte, e.g. NI--00NI--E9\n"
        "      --unmappable=translit  write a substitute (\xc3\xa9 -> e, hangul syllables as\n"
        "                             the eight-byte make-up form)%s\n"
        "      --standard-codes   also treat as unmappable the characters whose codes\n"
        "                         other decoders do not read back: U+3400-U+3D2D,\n"
        "                         U+F700-U+F7BB (the user-defined rows) and the five\n"
        "                         syllables given codes C9FA-C9FE\n"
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
        "  -h, -?, --help         show this help\n"
        "      --usage            show a short usage message\n"
        "  -V, --version          show the version\n"
        "\n"
        "Messages name the input, line:column, byte offset and character index\n"
        "(both counted from 0), the bytes, the code point and the character.\n"
        "\n"
        "Exit status:\n"
        "  0  converted exactly\n"
        "  1  converted with losses (characters replaced, dropped or transliterated)\n"
        "  2  stopped at illegal or incomplete input (-o leaves FILE untouched)\n"
        "  3  usage error, unknown conversion, missing or broken module, an input\n"
        "     that cannot be read, or a write error (-o leaves FILE untouched)\n"
        "With several inputs the status is the worst of them; with --check it is\n"
        "the one the conversion would have.\n"
        "\n"
        "Environment: ICV_MODULE_PATH names the module directory (default %s);\n"
        "--module-dir overrides it.%s%s\n",
        installed ? "" : missing.c_str(), icv_host_default_module_dir(),
        module_dir.empty() ? "" : " Module directory of this run: ",
        module_dir.empty() ? "" : icv_host_module_dir(module_dir.c_str()));
}

enum LongOnly {
    // Starts above every value an unsigned char can hold, so these codes never collide with the
    // option letters, or with the '?' and ':' that getopt_long returns for errors.
    OPT_ILLEGAL = 256,
    OPT_UNMAPPABLE,
    OPT_RESTORE,
    OPT_VERBOSE,
    OPT_CHECK,
    OPT_PROGRESS,
    OPT_MODULE_DIR,
    OPT_STANDARD_CODES,
    OPT_USAGE,
    OPT_NO_COMPOSE,
};

// With a null flag pointer getopt_long returns the last field, so an entry with a letter lands in
// the same case as the short option. Unambiguous abbreviations are accepted too, such as --out for
// --output, so a new name can make a shorter form ambiguous. The zero entry marks the end and must
// stay last.
const option LONG_OPTIONS[] = {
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
    {"standard-codes", no_argument, nullptr, OPT_STANDARD_CODES},
    {"usage", no_argument, nullptr, OPT_USAGE},
    {"no-compose", no_argument, nullptr, OPT_NO_COMPOSE},
    {nullptr, 0, nullptr, 0},
};

// One value of an option that takes a word: the word's index among choices,
// or -1.
int choice(std::string_view arg, std::initializer_list<std::string_view> choices) {
    int i = 0;
    for (std::string_view c : choices) {
        // The match is exact and case-sensitive: neither "Hex" nor an abbreviation is accepted.
        if (arg == c) return i;
        ++i;
    }
    return -1;
}

// Returns the status from usage_error, so a case can report and leave in one statement.
int bad_value(const char *option, const char *choices, std::string_view arg) {
    return usage_error(std::string(option) + " takes " + choices + ", not '" + std::string(arg) +
                       "'");
}

// The option that getopt could not accept, as the user typed it.
int option_error(int c, char **argv) {
    // getopt_long has already moved optind past a long option, so the element before optind is the
    // one it rejected.
    const std::string typed = optind > 0 ? argv[optind - 1] : "";
    const bool long_form = typed.compare(0, 2, "--") == 0;
    // ':' arrives here instead of '?' because the option string begins with a colon.
    if (c == ':') return usage_error("option '" + typed + "' needs an argument");
    // For a known long option given a value it does not take, optopt holds that option's code; for
    // an unknown one it is 0. So "--list=x" is told that it takes no argument, while "--foo=x"
    // goes on to be reported as unknown.
    if (long_form && optopt != 0 && typed.find('=') != std::string::npos)
        return usage_error("option '" + typed + "' takes no argument");
    if (long_form) return usage_error("unknown option '" + typed + "'");
    // A short option is named from optopt, since the typed element may be a cluster: in "-lx" only
    // x is at fault.
    return usage_error(std::string("unknown option '-") + char(optopt) + "'");
}

}  // namespace

int usage_error(const std::string &message) {
    // The message is passed through %s because it quotes the user's text, where a percent sign
    // must not act as a format.
    fprintf(stderr, "icv: %s\nTry 'icv --help' for more information.\n", message.c_str());
    return EXIT_ERROR;
}

// getopt_long keeps its place in the global optind, which is not reset here, so a second call
// would not start from the first argument again. It may also reorder argv.
int parse_options(int argc, char **argv, Options &opts) {
    Settings &s = opts.settings;
    // Silences getopt's own messages; option_error words them instead.
    opterr = 0;
    int c;
    // //TRANSLIT turns transliteration on whether -c or //IGNORE comes before
    // or after it; --unmappable, when given, decides.
    bool translit_suffix = false, unmappable_given = false;
    int shown = 0;  // -h or -V, the first given
    while ((c = getopt_long(argc, argv, ":f:t:o:lcshV", LONG_OPTIONS, nullptr)) != -1) {
        // optarg is null for an option without an argument, and a string_view must not be built
        // from a null pointer.
        const std::string_view arg = optarg != nullptr ? optarg : "";
        int i = 0;
        switch (c) {
            case 'f':
            case 't': {
                // A suffix on the input's name means nothing, as in iconv(1).
                // The CP949 family is read (through the C library), never written.
                const CodeSetName name = parse_code_set(arg);
                // "-f uhc" is stored as "uhc", since the superset has no canonical name here,
                // while "-t uhc" ends with status 3. An unknown suffix is refused on the input
                // side too, as in "-f UTF-8//FOO".
                if (!name.error.empty() && !(c == 'f' && name.windows_superset))
                    return usage_error(name.error);
                (c == 'f' ? opts.from : opts.to) = name.name;
                // Lets the caller tell an explicit "-t EUC-KR" from the default of the same name.
                if (c == 't') opts.to_given = true;
                // Takes effect at its place on the line, like -c: "-t EUC-KR//IGNORE
                // --illegal=stop" stops at illegal input, while the reverse order discards it.
                if (c == 't' && name.ignore) {
                    s.illegal = IllegalPolicy::Discard;
                    s.unmappable = UnmappablePolicy::Discard;
                }
                if (c == 't' && name.translit) translit_suffix = true;
                break;
            }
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
                // Sets two policies that later options can still change one by one: "-c
                // --illegal=hex" writes illegal bytes as hex and drops unmappable characters, but
                // "--illegal=hex -c" drops both.
                s.illegal = IllegalPolicy::Discard;
                s.unmappable = UnmappablePolicy::Discard;
                break;
            case 'h':
                // Only the first request counts, so "-V -h" shows the version. Parsing goes on, so
                // "-h --bogus" ends as a usage error rather than with the help.
                shown = shown == 0 ? 'h' : shown;
                break;
            case 'V':
                shown = shown == 0 ? 'V' : shown;
                break;
            case OPT_ILLEGAL:
                if ((i = choice(arg, {"stop", "discard", "replace", "hex"})) < 0)
                    return bad_value("--illegal", "stop, discard, replace or hex", arg);
                // The word's position becomes the enumerator's value, "hex" giving 3, so the list
                // above must keep the order of IllegalPolicy.
                s.illegal = IllegalPolicy(i);
                break;
            case OPT_UNMAPPABLE:
                if ((i = choice(arg, {"replace", "discard", "hex", "translit"})) < 0)
                    return bad_value("--unmappable", "replace, discard, hex or translit", arg);
                // The same cast, with its own order: here "discard" is 1 and "translit" is 3.
                s.unmappable = UnmappablePolicy(i);
                // Recorded even for "replace", the default, because an explicit choice has to win
                // over a //TRANSLIT suffix.
                unmappable_given = true;
                break;
            case OPT_RESTORE:
                if ((i = choice(arg, {"illegal", "unmappable", "both"})) < 0)
                    return bad_value("--restore", "illegal, unmappable or both", arg);
                // Index 0 sets the first flag, 1 the second and 2 both. The value is assigned, not
                // merged, so "--restore=illegal --restore=unmappable" leaves only the second.
                s.restore_flags = (i != 1 ? ICV_HOST_BEHAV_ILLEGAL_RESTORE : 0) |
                                  (i != 0 ? ICV_HOST_BEHAV_NON_ID_RESTORE : 0);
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
            case OPT_STANDARD_CODES:
                s.standard_codes = true;
                break;
            case OPT_NO_COMPOSE:
                s.compose = false;
                break;
            case OPT_MODULE_DIR:
                opts.module_dir = optarg;
                break;
            case OPT_USAGE:
                // Ends the run at once, unlike -h and -V: the text names no directory, so later
                // arguments cannot change it and are not looked at.
                printf("%s", USAGE);
                return EXIT_EXACT;
            default:
                // -? asks for the help, as in iconv(1); getopt reports it
                // as an option it does not know.
                if (c == '?' && optopt == '?') {
                    shown = shown == 0 ? 'h' : shown;
                    break;
                }
                // Only '?' and ':' get this far, since each code in the two option tables has its
                // own case. A new option without one would be reported here as an error.
                return option_error(c, argv);
        }
    }
    // The help and the version name the module directory of the run, which
    // --module-dir may give after them.
    if (shown == 'h') {
        // Comes before the checks below, so "-h --check -o x" still prints the help and returns 0.
        print_help(s, opts.module_dir);
        return EXIT_EXACT;
    }
    if (shown == 'V') {
        // Kept out of the printf arguments because it changes s.translit_path: their order of
        // evaluation is not fixed, and the old path could be printed.
        const bool installed = translit_installed(s, opts.module_dir);
        printf("icv %s\nmodule directory: %s\ntransliteration library: %s (%s)\n", ICV_VERSION,
               icv_host_module_dir(opts.module_dir.c_str()), s.translit_path.c_str(),
               installed ? "installed" : "not installed");
        return EXIT_EXACT;
    }
    // Runs last, so it overrides the discard of -c: "-c -t EUC-KR//TRANSLIT" drops illegal input
    // but transliterates unmappable characters. With --unmappable=hex as well, hex stays.
    if (translit_suffix && !unmappable_given) s.unmappable = UnmappablePolicy::Translit;
    // What is left from optind on are the input names, kept in order. With none, "-" stands for
    // standard input, so inputs is not empty when -1 is returned.
    for (int i = optind; i < argc; ++i) opts.inputs.emplace_back(argv[i]);
    if (opts.inputs.empty()) opts.inputs.emplace_back("-");
    // Tested after the loop because the two options may come in either order.
    if (s.check && !opts.output.empty())
        return usage_error("--check writes no output; -o makes no sense with it");
    // A privileged run must not load code from where its caller points, as
    // ICV_MODULE_PATH is ignored then.
    if (!opts.module_dir.empty() && (getuid() != geteuid() || getgid() != getegid()))
        return usage_error("--module-dir is refused in a set-user-ID or set-group-ID run");
    return -1;
}

}  // namespace icv
