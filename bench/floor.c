/*
 * The floor for sign-check's start-up: the same dialogue with as little as a
 * program can do.  Statically linked, not position-independent, with write(2)
 * for the texts, one read(2) for the input and the number parsed by hand, as
 * far as the first read goes.
 */
#include <limits.h>
#include <unistd.h>

static void say(const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(1, text, size);
        if (n <= 0) {
            return;
        }
        text += n;
        size -= (size_t)n;
    }
}

int main(void)
{
    static const char greeting[] =
        "Working with Decision Structures: If-Else logic\n\nEnter a number: ";
    static const char negative[] = "You entered a negative number\n";
    static const char zero[] = "You entered zero\n";
    static const char positive[] = "You entered a positive number\n";
    char buf[4096];
    ssize_t size = 0;
    ssize_t i = 0;
    int sign = 1;
    long long value = 0;

    say(greeting, sizeof greeting - 1);
    size = read(0, buf, sizeof buf);
    while (i < size && (buf[i] == ' ' || (buf[i] >= '\t' && buf[i] <= '\r'))) {
        ++i;
    }
    if (i < size && (buf[i] == '+' || buf[i] == '-')) {
        sign = buf[i] == '-' ? -1 : 1;
        ++i;
    }
    while (i < size && buf[i] >= '0' && buf[i] <= '9') {
        if (value <= INT_MAX) {
            value = value * 10 + (buf[i] - '0');
        }
        ++i;
    }
    value *= sign;

    if (value < 0) {
        say(negative, sizeof negative - 1);
    } else if (value == 0) {
        say(zero, sizeof zero - 1);
    } else {
        say(positive, sizeof positive - 1);
    }
    return 0;
}
