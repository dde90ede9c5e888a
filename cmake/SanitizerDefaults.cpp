// The settings of the sanitizer run (scripts/test-sanitize.sh), built into
// each of its programs: the test programs, the program itself and the fuzz
// harnesses. A child running as another user cannot read a file inside the
// clone, and one started with an environment of its own has no ASAN_OPTIONS;
// built in, the settings hold for every process wherever the clone lies.
// Variables still add to them (the run names the folder for reports).

#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#include <sanitizer/ubsan_interface.h>

// Called before the sanitizers are set up, so not instrumented themselves.
#define NIMBREL_SANITIZER_HOOK extern "C" __attribute__((no_sanitize("address", "undefined"), used))

// A report ends a process with 86, a code no test expects from the program
// (0, 1) or from a shell (126, 127). clang 14's leak checker misreads glibc's
// dynamic TLS vector once a plugin with thread-local data is loaded (Qt's
// JPEG reader) and aborts its own scan; not tracking __tls_get_addr avoids
// that.
NIMBREL_SANITIZER_HOOK const char *__asan_default_options()
{
    return "exitcode=86:halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0";
}

NIMBREL_SANITIZER_HOOK const char *__ubsan_default_options()
{
    return "exitcode=86:halt_on_error=1:print_stacktrace=1";
}

NIMBREL_SANITIZER_HOOK const char *__lsan_default_options() { return "print_suppressions=0"; }

// Only leaks inside third-party libraries belong here; a leak in our code
// must fail the run.
NIMBREL_SANITIZER_HOOK const char *__lsan_default_suppressions()
{
    // libfontconfig keeps its configuration (read once when Qt first lays out
    // text) in allocations it never frees; the library holds them for the
    // process's whole life.
    return "leak:libfontconfig.so\n";
}
