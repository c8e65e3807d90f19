/*
 * The command line of the zanvo tools: options as "--name value" or "--name=value", operands,
 * "--" to end the options, and messages that name the wrong argument and say why, e.g.
 * "zanvo-demo: --count must be 1 to 100000 (got -5)". Every message goes to standard error with
 * the program's name in front; a tool that gets one exits with options_usage_error.
 */
#ifndef ZANVO_EXAMPLES_OPTIONS_H
#define ZANVO_EXAMPLES_OPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

enum { options_usage_error = 2 };

/* The kinds of argument options_next gives. */
enum options_kind { options_end, options_option, options_operand };

struct options {
    const char *program; /* "zanvo-demo": the start of every message */
    int argc;
    char **argv;
    int next;             /* index of the next argument to read */
    int options_ended;    /* "--" was seen: what follows is operands only */
    const char *operand;  /* the current operand */
    char name[64];        /* the current option's name, "--count", without any "=value" */
    const char *attached; /* the value after '=' in "--count=5", or null */
};

void options_start(struct options *o, const char *program, int argc, char **argv);

/* Moves to the next argument: an option (o->name), an operand (o->operand), or the end. */
enum options_kind options_next(struct options *o);

/* 1 when the current option is `name` ("--count"). */
int options_is(const struct options *o, const char *name);

/* The current option's value, from "=value" or the next argument; null after a message when it
 * has none. */
const char *options_value(struct options *o);

/* The current option's value as a whole number from `low` to `high`; 0 after a message when it is
 * missing, not a number or out of range. */
int options_number(struct options *o, long long low, long long high, long long *number);

/* The current option as a flag: 0 after a message when it was given a value ("--csv=1"). */
int options_flag(const struct options *o);

/* Reads `text` (named `what` in the message, e.g. "ZANVO_DEMO_PORT") as a whole number from `low`
 * to `high`; 0 after a message when it is not one. */
int options_parse_number(const struct options *o, const char *what, const char *text, long long low,
                         long long high, long long *number);

/* Prints "PROGRAM: MESSAGE" and a pointer to --help on standard error; gives options_usage_error.
 */
int options_fail(const struct options *o, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* The message for an option the tool does not know; gives options_usage_error. */
int options_unknown(const struct options *o);

/* The options every tool takes: --help (or -h) prints the tool's usage through print_help,
 * --version prints "PROGRAM VERSION", both on standard output. 1 when the current option is one
 * of them, with *status set to the tool's exit status (0, or options_usage_error after a message
 * for a value given to them); 0 for any other option. */
int options_common(const struct options *o, void (*print_help)(void), int *status);

#ifdef __cplusplus
}
#endif

#endif
