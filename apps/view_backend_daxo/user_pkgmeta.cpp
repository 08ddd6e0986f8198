// Package record, read from the file by the shell.

extern "C" {
extern const char g_pkgmeta_0[29];
__attribute__((section(".vyros.pkgmeta"), used, aligned(4))) const char g_pkgmeta_0[29] =
    "VPKG"
    "\x01\0\0\0"
    "view_backend_daxo\0"
    "3\0";  // the literal's own NUL ends the list
}
static_assert(sizeof(g_pkgmeta_0) == 29);
