/* peak_rss REPORT PROGRAM [ARG...]: runs PROGRAM with the given arguments,
 * standard streams inherited, writes the child's peak resident set size in
 * KiB to REPORT and exits with the child's status. A child forked from this
 * small program starts small, unlike one forked from a Python interpreter,
 * whose peak would carry over across exec. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss REPORT PROGRAM [ARG...]\n");
        return 127;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak_rss: fork");
        return 127;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        perror("peak_rss: exec");
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("peak_rss: wait4");
        return 127;
    }
    FILE *report = fopen(argv[1], "w");
    if (report == NULL) {
        perror("peak_rss: report");
        return 127;
    }
    fprintf(report, "%ld\n", usage.ru_maxrss);
    fclose(report);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
