/*
 * Walks the command line one argument at a time, with the position and the current argument kept
 * in struct options. options_start comes first, then options_next in a loop; the value and flag
 * readers work on the option it last gave. Wrong input ends in options_fail, which prints the
 * message, and the caller gets 0 or null or the usage status.
 */
#include "options.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef ZANVO_TOOL_VERSION
#error "ZANVO_TOOL_VERSION is set by the build from the project's version"
#endif

void options_start(struct options *o, const char *program, int argc, char **argv) {
    memset(o, 0, sizeof *o);
    o->program = program;
    o->argc = argc;
    o->argv = argv;
    /* argv[0] is the program itself, so reading starts at 1. */
    o->next = 1;
}

enum options_kind options_next(struct options *o) {
    const char *arg, *equals;
    size_t length;

    o->operand = NULL;
    o->name[0] = '\0';
    o->attached = NULL;
    if (o->next >= o->argc)
        return options_end;
    arg = o->argv[o->next++];
    if (!o->options_ended && strcmp(arg, "--") == 0) {
        o->options_ended = 1;
        /* Recurses once at most, since options_ended is now set and a second "--" becomes an
           operand. */
        return options_next(o);
    }
    /* "-" alone and anything after "--" are operands; so is every text not starting with '-'. */
    if (o->options_ended || arg[0] != '-' || arg[1] == '\0') {
        o->operand = arg;
        return options_operand;
    }
    /* The first '=' splits: "--count=5" gives length 7, name "--count" and attached "5".
       "--count=" attaches an empty text, not null, so it still counts as a value. */
    equals = strchr(arg, '=');
    length = equals ? (size_t)(equals - arg) : strlen(arg);
    if (length >= sizeof o->name)
        length = sizeof o->name - 1; /* a name this long matches no option and is shown cut */
    memcpy(o->name, arg, length);
    o->name[length] = '\0';
    o->attached = equals ? equals + 1 : NULL;
    return options_option;
}

int options_is(const struct options *o, const char *name) {
    return strcmp(o->name, name) == 0;
}

const char *options_value(struct options *o) {
    if (o->attached)
        return o->attached;
    if (o->next >= o->argc) {
        options_fail(o, "%s needs a value", o->name);
        return NULL;
    }
    /* Takes the next argument even if it starts with '-', so "--count -5" reads -5. This moves
       next on, so call it once per option. */
    return o->argv[o->next++];
}

int options_parse_number(const struct options *o, const char *what, const char *text, long long low,
                         long long high, long long *number) {
    char *end;
    long long value;
    /* strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
       number. */
    errno = 0;
    value = strtoll(text, &end, 10);
    /* end == text means no digits were read; a character left at end rejects "5x". *number is then
       left unchanged. */
    if (errno == ERANGE || end == text || *end != '\0' || value < low || value > high) {
        options_fail(o, "%s must be %lld to %lld (got %s)", what, low, high,
                     *text ? text : "nothing");
        return 0;
    }
    *number = value;
    return 1;
}

int options_number(struct options *o, long long low, long long high, long long *number) {
    const char *text = options_value(o);
    return text && options_parse_number(o, o->name, text, low, high, number);
}

int options_flag(const struct options *o) {
    if (!o->attached)
        return 1;
    options_fail(o, "%s takes no value (got %s=%s)", o->name, o->name, o->attached);
    return 0;
}

int options_fail(const struct options *o, const char *format, ...) {
    va_list arguments;
    fprintf(stderr, "%s: ", o->program);
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fprintf(stderr, "\n(%s --help lists the arguments)\n", o->program);
    return options_usage_error;
}

int options_unknown(const struct options *o) {
    return options_fail(o, "unknown option %s", o->name);
}

int options_common(const struct options *o, void (*print_help)(void), int *status) {
    int help = options_is(o, "--help") || options_is(o, "-h");
    if (!help && !options_is(o, "--version"))
        return 0;
    /* A value, as in "--help=1", has already been reported by options_flag, so only the status is
       set here. */
    if (!options_flag(o)) {
        *status = options_usage_error;
    } else {
        if (help)
            print_help();
        else
            printf("%s %s\n", o->program, ZANVO_TOOL_VERSION);
        *status = 0;
    }
    return 1;
}
