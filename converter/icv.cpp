// icv: converts UCS-2BE text to EUC-KR (KS X 1001) through a conversion
// module loaded by the host layer, and says where the input could not be
// converted exactly.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "convert.h"
#include "icv_host.h"
#include "names.h"
#include "options.h"
#include "output.h"
#include "process.h"
#include "sink.h"
#include "source.h"
#include "translit_path.h"

#ifndef ICV_TRANSLIT_PATH
#error "ICV_TRANSLIT_PATH must be defined by the build"
#endif

namespace {

using icv::EXIT_ERROR;
using icv::EXIT_EXACT;
using icv::EXIT_LOSSY;
using icv::EXIT_STOPPED;
using icv::Options;
using icv::Outcome;

// Callback that list_names() hands to icv_host_list(). The cast is unchecked, so context must be
// the address of a bool, as it is there.
int print_pair(const char *from, const char *to, const char *file, void *context) {
    const bool verbose = *static_cast<bool *>(context);
    if (verbose)
        printf("  %s -> %s\t%s\n", from, to, file);
    else
        printf("  %s -> %s\n", from, to);
    return 0;
}

// The accepted names, then the conversions in the module directory.
int list_names(const Options &opts) {
    printf("Code-set names (any case; -t NAME//TRANSLIT and NAME//IGNORE also work):\n");
    printf(
        "  any code set of the C library's iconv(3) as input to EUC-KR, and as output\n"
        "  from EUC-KR ('iconv -l' lists them); UTF-8, UTF-16, UTF-16LE, UTF-16BE and\n"
        "  UCS-2LE are read by icv itself; CP949 and its names are read, never written\n");
    for (const icv::CodeSet &set : icv::known_code_sets()) {
        printf("  %.*s:", int(set.canonical.size()), set.canonical.data());
        for (std::string_view s : set.spellings) printf(" %.*s", int(s.size()), s.data());
        printf("\n");
    }
    printf("Conversions in %s:\n", icv_host_module_dir(opts.module_dir.c_str()));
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

// The plural is a plain "s" for every number but 1, so 0 gives "0 characters"; what has to be a
// phrase that takes its plural that way.
std::string count_of(uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void print_summary(const std::string &name, const icv::Counts &c, FILE *to) {
    fprintf(to, "%s: %s, %llu unmappable (%s), %llu illegal", name.c_str(),
            count_of(c.characters(), "character").c_str(),
            static_cast<unsigned long long>(c.unmappable),
            count_of(c.unmappable_bytes, "input byte").c_str(),
            static_cast<unsigned long long>(c.illegal));
    // Shown only when there is something to count, so the line does not have a fixed number of
    // fields.
    if (c.legacy > 0) fprintf(to, ", %llu legacy", static_cast<unsigned long long>(c.legacy));
    fprintf(to, "\n");
}

// The code set of the user's locale, as iconv(1) writes by default.
std::string locale_code_set() {
    const char *old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    setlocale(LC_CTYPE, "");
    std::string set = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, saved.c_str());
    return set.empty() ? "ANSI_X3.4-1968" : set;
}

// How a run goes: the module's pair, and the stages before and after it.
struct Plan {
    std::string from = "UCS-2BE", to = "EUC-KR";  // the module's code sets
    std::unique_ptr<icv::Source> source;
    std::unique_ptr<icv::Sink> sink;
    bool pass_through = false;  // source to sink; the module only answers questions
};

// Chooses the stages; false after reporting why the conversion is refused.
bool plan_run(const Options &opts, Plan &plan) {
    std::string error;
    for (const std::string *name : {&opts.from, &opts.to}) {
        char canonical[ICV_HOST_NAME_MAX + 1];
        if (icv_host_canonical_name(name->c_str(), canonical, sizeof canonical) != 0) {
            fprintf(stderr, "icv: invalid code-set name \"%s\"\n", name->c_str());
            return false;
        }
    }
    if (opts.from == "EUC-KR") {
        plan.from = "EUC-KR";
        plan.to = "UCS-2BE";
        const std::string target = opts.to_given ? opts.to : locale_code_set();
        if (icv::parse_code_set(target).name != "UCS-2BE" &&
            !(plan.sink = icv::make_sink(target, error))) {
            fprintf(stderr, "icv: %s\n", error.c_str());
            return false;
        }
        return true;
    }
    // CP949 read into another code set: the C library reads it, the
    // converter's policies and messages apply.
    if (opts.to != "EUC-KR" && icv::parse_code_set(opts.from).windows_superset) {
        plan.pass_through = true;
        plan.source = icv::make_source(opts.from, opts.settings.compose, error);
        if (plan.source != nullptr) plan.sink = icv::make_sink(opts.to, error);
        if (!error.empty()) {
            fprintf(stderr, "icv: %s\n", error.c_str());
            return false;
        }
        return true;
    }
    if (opts.to != "EUC-KR") {
        fprintf(stderr,
                "icv: converts to or from EUC-KR; %s to %s is neither (iconv -f %s -t %s "
                "converts it)\n",
                opts.from.c_str(), opts.to.c_str(), opts.from.c_str(), opts.to.c_str());
        return false;
    }
    plan.source = icv::make_source(opts.from, opts.settings.compose, error);
    if (!error.empty()) {
        fprintf(stderr, "icv: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Loads the module; nullptr after reporting why not.
icv_host_module *load_module(const Options &opts, const Plan &plan,
                             const icv::Conversion *&conversion) {
    icv_host_error err;
    icv_host_module *module =
        icv_host_load(plan.from.c_str(), plan.to.c_str(), opts.module_dir.c_str(), &err);
    if (module == nullptr) {
        fprintf(stderr, "icv: %s\n", err.message);
        if (err.code == ICV_HOST_ERR_NOT_FOUND)
            fprintf(stderr,
                    "icv: --module-dir DIR or the environment variable ICV_MODULE_PATH names "
                    "the directory to look in; 'icv -l' lists what it offers\n");
        return nullptr;
    }
    conversion = icv::find_conversion(icv_host_module_from(module), icv_host_module_to(module));
    if (conversion == nullptr) {
        fprintf(stderr, "icv: this converter does not drive the conversion from %s to %s\n",
                icv_host_module_from(module), icv_host_module_to(module));
        icv_host_unload(module);
    }
    return conversion != nullptr ? module : nullptr;
}

// How the inputs went, taken together.
struct InputsResult {
    bool stopped = false;     // one stopped at illegal input; the rest were not read
    bool unreadable = false;  // one or more could not be opened or read
    bool failed = false;      // the output failed; the rest were not read
};

// False for --check, without -o and for "-o -". The last two mean standard output, so run() has to
// test check again to tell them apart.
bool writes_to_file(const Options &opts) {
    return !opts.settings.check && !opts.output.empty() && opts.output != "-";
}

// Whether the input on fd is the regular file standard output writes to, with
// bytes still to read: converting it would read back what the run writes
// (without end, when standard output appends).
bool reads_own_output(int fd) {
    struct stat in, out;
    if (fstat(fd, &in) != 0 || fstat(1, &out) != 0) return false;
    if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at < in.st_size;
}

// Converts the inputs in order. One that cannot be opened or read is reported
// and the others go on; a stop or an output failure ends the run.
InputsResult convert_inputs(const Options &opts, icv::Converter &converter,
                            const icv::Output &output) {
    InputsResult result;
    const bool report_each = opts.settings.verbose && !opts.settings.silent;
    FILE *report = opts.settings.check ? stdout : stderr;
    const bool to_stdout = !opts.settings.check && !writes_to_file(opts);
    for (const std::string &input : opts.inputs) {
        const bool is_stdin = input == "-";
        const std::string name = is_stdin ? "(standard input)" : input;
        if (is_stdin && icv::was_closed_at_start(0)) {
            fprintf(stderr, "icv: cannot read standard input: it is closed\n");
            result.unreadable = true;
            continue;
        }
        const int fd = is_stdin ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "icv: cannot open %s: %s\n", input.c_str(), strerror(errno));
            result.unreadable = true;
            continue;
        }
        if (to_stdout && reads_own_output(fd)) {
            fprintf(stderr, "icv: %s: input file is output file\n", name.c_str());
            if (!is_stdin) close(fd);
            result.unreadable = true;
            continue;
        }
        const Outcome outcome = converter.convert(name, fd);
        if (!is_stdin) close(fd);
        // A reader that went away ends the run without a word.
        if (outcome == Outcome::Unreadable || (outcome == Outcome::Failed && !output.broken_pipe()))
            fprintf(stderr, "icv: %s\n", converter.error().c_str());
        if (outcome == Outcome::Unreadable) result.unreadable = true;
        if (outcome != Outcome::Failed &&
            (opts.settings.check || (report_each && opts.inputs.size() > 1)))
            print_summary(name, converter.last_file(), report);
        if (outcome == Outcome::Stopped) result.stopped = true;
        if (outcome == Outcome::Failed) result.failed = true;
        if (result.stopped || result.failed) break;
    }
    return result;
}

// The worst of what happened: an error, a stop, a loss, or nothing.
int exit_status(const icv::Settings &s, const InputsResult &r, const icv::Counts &t) {
    // The tests run from the worst case down, so their order matters: a lossy file beside a
    // missing one gives EXIT_ERROR, not EXIT_LOSSY.
    if (r.failed || r.unreadable) return EXIT_ERROR;
    // A check can count illegal input without reporting a stop. Under the stop policy such a count
    // therefore stands for the stop that the real conversion would make.
    if (r.stopped || (s.check && t.illegal > 0 && s.illegal == icv::IllegalPolicy::Stop))
        return EXIT_STOPPED;
    if (t.unmappable_bytes > 0 || t.illegal > 0) return EXIT_LOSSY;
    return EXIT_EXACT;
}

// The summary, the frequency table of --check, or the one-line note on losses.
void final_report(const Options &opts, const icv::Converter &converter, const InputsResult &r) {
    const icv::Settings &s = opts.settings;
    const icv::Counts &t = converter.totals();
    // An input that could not be read hides nothing of what the others lost.
    InputsResult read = r;
    read.unreadable = false;
    const int status = exit_status(s, read, t);
    if (s.check) {
        if (opts.inputs.size() > 1) print_summary("total", t, stdout);
        icv::Reporter::print_composed(t.composed, stdout);
        converter.reporter().print_frequency_table(stdout);
    } else if (s.verbose && !s.silent && status != EXIT_ERROR) {
        print_summary(opts.inputs.size() > 1       ? "total"
                      : opts.inputs.front() == "-" ? "(standard input)"
                                                   : opts.inputs.front(),
                      t, stderr);
    } else if (status == EXIT_LOSSY && !s.silent) {
        std::string what;
        if (t.unmappable > 0) what = count_of(t.unmappable, "unmappable character");
        if (t.illegal > 0)
            what += (what.empty() ? "" : " and ") + count_of(t.illegal, "illegal sequence");
        fprintf(stderr, "icv: %s not converted exactly; --verbose or --check shows where\n",
                what.c_str());
    }
}

int run(const Options &opts) {
    Plan plan;
    if (!plan_run(opts, plan)) return EXIT_ERROR;
    const icv::Conversion *conversion = nullptr;
    icv_host_module *module = load_module(opts, plan, conversion);
    if (module == nullptr) return EXIT_ERROR;

    icv::Output output;
    const bool to_stdout = !opts.settings.check && !writes_to_file(opts);
    if (to_stdout && icv::was_closed_at_start(1)) {
        fprintf(stderr, "icv: cannot write standard output: it is closed\n");
        icv_host_unload(module);
        return EXIT_ERROR;
    }
    if (writes_to_file(opts) && !output.open(opts.output)) {
        fprintf(stderr, "icv: %s\n", output.error().c_str());
        icv_host_unload(module);
        return EXIT_ERROR;
    }

    int status = EXIT_ERROR;
    {
        icv::Settings settings = opts.settings;
        settings.translit_path = icv::translit_library_path(icv_host_module_file(module));
        icv::Converter converter(module, settings, output, conversion->legacy_codes);
        converter.set_stages(plan.source.get(), plan.sink.get());
        converter.set_pass_through(plan.pass_through);
        if (!converter.open()) {
            fprintf(stderr, "icv: %s\n", converter.error().c_str());
        } else {
            const InputsResult result = convert_inputs(opts, converter, output);
            if (result.failed && output.broken_pipe()) {
                output.discard();
                icv::die_of_broken_pipe(EXIT_ERROR);
            }
            status = exit_status(opts.settings, result, converter.totals());
            final_report(opts, converter, result);
        }
    }
    icv_host_unload(module);

    if (opts.settings.check) return status;
    if (status == EXIT_ERROR || status == EXIT_STOPPED) {
        // A device or pipe named by -o has had the output up to the stop.
        if (writes_to_file(opts) && output.holds_back())
            fprintf(stderr, "icv: %s left unchanged\n", opts.output.c_str());
        output.discard();
        return status;
    }
    if (!output.commit()) {
        if (output.broken_pipe()) icv::die_of_broken_pipe(EXIT_ERROR);
        fprintf(stderr, "icv: %s\n", output.error().c_str());
        return EXIT_ERROR;
    }
    return status;
}

// The report, the listings and the help go to standard output through
// stdio, whose buffer is written at the end at the latest: a write error
// there fails the run as one on the converted output does, and a reader that
// went away ends it without a word.
int close_stdout(int status) {
    errno = 0;
    const bool flush_failed = fflush(stdout) != 0;
    int err = errno;
    const bool failed_before = flush_failed || ferror(stdout) != 0;
    const bool close_failed = fclose(stdout) != 0;
    if (!failed_before && close_failed) err = errno;
    // Nothing was pending, so a descriptor closed already lost nothing.
    if (!failed_before && (!close_failed || err == EBADF)) return status;
    if (err == EPIPE) icv::die_of_broken_pipe(EXIT_ERROR);
    if (err != 0)
        fprintf(stderr, "icv: write error on standard output: %s\n", strerror(err));
    else
        fprintf(stderr, "icv: write error on standard output\n");
    return EXIT_ERROR;
}

}  // namespace

int main(int argc, char **argv) {
    icv::guard_standard_descriptors();
    icv::install_signal_handlers();

    Options opts;
    opts.settings.translit_path = ICV_TRANSLIT_PATH;
    const int status = icv::parse_options(argc, argv, opts);
    if (status >= 0) return close_stdout(status);
    return close_stdout(opts.list ? list_names(opts) : run(opts));
}
