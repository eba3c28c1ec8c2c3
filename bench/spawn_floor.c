/* The class benchmark's floor: the runs that sign-check-verify gives a
 * correct program, each started back to back with posix_spawn, its input
 * through a pipe (or the null device, or typed at a pseudo-terminal) and
 * its output read to the end, nothing contained, nothing judged.
 *
 *   sign-check-spawn-floor --count
 *   sign-check-spawn-floor PROGRAM...
 *
 * The runs are those of the default checks, as the checks plan them (the
 * dialogue table in src/verify/dialogue_table.cpp): --count prints how many
 * there are, which bench/class-bench compares with the "runs" that the
 * checker reports of a correct program.  Built with _GNU_SOURCE, for
 * POSIX_SPAWN_SETSID, pipe2 and ptsname_r. */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

enum feed {
    piped,      /* the input, then end of input */
    null_input, /* standard input is the null device */
    held_open,  /* the input in two writes; end of input only once it ends */
    terminal,   /* typed at a pseudo-terminal */
};

struct run {
    enum feed feed;
    const char* input;
    const char* then;
};

/* dialogue: every case with a number; no-number: the three without, empty
 * input once more and the null device; prompt-first: held open, then end of
 * input; interactive: the typings that end at a line; terminal: -12 typed. */
static const struct run runs[] = {
    {piped, "0\n", ""},
    {piped, "-0\n", ""},
    {piped, "+0\n", ""},
    {piped, "000\n", ""},
    {piped, "1\n", ""},
    {piped, "+5\n", ""},
    {piped, "-1\n", ""},
    {piped, "-12", ""},
    {piped, "2147483647\n", ""},
    {piped, "-2147483648\n", ""},
    {piped, "2147483648\n", ""},
    {piped, "-2147483649\n", ""},
    {piped, "99999999999999999999999999\n", ""},
    {piped, "-99999999999999999999999999\n", ""},
    {piped, "\n\n   -7\n", ""},
    {piped, " \t\n\v\f\r42\n", ""},
    {piped, "42abc", ""},
    {piped, "-3 7\n", ""},
    {piped, "0 5\n", ""},
    {piped, "08\n", ""},
    {piped, "010\n", ""},
    {piped, "-09\n", ""},
    {piped, "0x1F\n", ""},
    {piped, "-0x1F\n", ""},
    {piped, "3.9\n", ""},
    {piped, "-0.5\n", ""},
    {piped, "0.5\n", ""},
    {piped, ".5\n", ""},
    {piped, "abc\n", ""},
    {piped, "-\n", ""},
    {piped, "+\n", ""},
    {piped, "- 5\n", ""},
    {piped, "--1\n", ""},
    {piped, " \n\t\n", ""},
    {piped, "\n\n\n", ""},
    {piped, "", ""},
    {piped, "", ""},
    {null_input, "", ""},
    {piped, "", ""},
    {held_open, "", "42\n"},
    {held_open, "\n\n   \t\n", "-7\n"},
    {held_open, "12", "3\n"},
    {held_open, "-", "3\n"},
    {terminal, "-12\r", ""},
};
enum { run_count = sizeof runs / sizeof runs[0] };

static void fail(const char* what)
{
    perror(what);
    _exit(2);
}

static void write_all(int fd, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t wrote = write(fd, text, left);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; /* the program has stopped reading: what a run allows */
        }
        text += wrote;
        left -= (size_t)wrote;
    }
}

/* Reads to end of output (or, at a terminal, to the error once the program
 * has gone). */
static void drain(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

static pid_t spawn(const char* program, int in, int out, short flags)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0 || posix_spawnattr_init(&attributes) != 0) {
        fail("posix_spawn setup");
    }
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawnattr_setflags(&attributes, flags);
    char* const argv[] = {(char*)program, NULL};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        fail(program);
    }
    return pid;
}

static void wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
}

static void run_at_terminal(const char* program, const struct run* planned)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    char name[64];
    const int slave =
        ptsname_r(master, name, sizeof name) == 0 ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        fail("the terminal's other end");
    }
    const pid_t pid = spawn(program, slave, slave, POSIX_SPAWN_SETSID);
    close(slave);
    write_all(master, planned->input);
    drain(master);
    close(master);
    wait_for(pid);
}

static void run_once(const char* program, const struct run* planned, int null_device)
{
    if (planned->feed == terminal) {
        run_at_terminal(program, planned);
        return;
    }
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    const pid_t pid =
        spawn(program, planned->feed == null_input ? null_device : input[0], output[1], 0);
    close(input[0]);
    close(output[1]);
    write_all(input[1], planned->input);
    write_all(input[1], planned->then);
    if (planned->feed != held_open) {
        close(input[1]);
    }
    drain(output[0]);
    close(output[0]);
    if (planned->feed == held_open) {
        close(input[1]);
    }
    wait_for(pid);
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--count") == 0) {
        printf("%d\n", run_count);
        return 0;
    }
    if (argc < 2) {
        (void)fputs("usage: sign-check-spawn-floor --count | PROGRAM...\n", stderr);
        return 2;
    }
    const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_device < 0) {
        fail("/dev/null");
    }
    for (int i = 1; i < argc; ++i) {
        for (int r = 0; r < run_count; ++r) {
            run_once(argv[i], &runs[r], null_device);
        }
    }
    return 0;
}
