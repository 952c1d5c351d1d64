// The sanitizer build's defaults, ahead of ASAN_OPTIONS. A freed block stays poisoned
// until 16 MB more have been freed, not 256: a use soon after a free is still caught,
// and the programs, which free much per frame, no longer touch a quarter of a gigabyte
// of fresh pages each, a third of the test run's CPU time.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
