// fontconfig keeps what it parsed of its configuration until the process ends, and Qt never
// frees it; LeakSanitizer would blame every test that draws text for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
