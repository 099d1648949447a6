// Sanitizer settings of every sanitized program built on the shell (the program itself and the
// shell's tests), linked into each of them. System libraries (font matching, the
// accessibility bridge, the script engine, the session bus) keep
// allocations for the life of the process; only their leaks are ignored, recognised by full stacks
// since the libraries have no frame pointers. The script engine is built without run-time type
// information, so a shared_ptr control block that it releases through the standard library's inline
// code fails UBSan's dynamic-type check: that check alone is suppressed there.

extern "C" {

const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:suppressions=" QM_UBSAN_SUPPRESSIONS;
}
}
