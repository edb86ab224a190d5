# The hardening that Debian's package flags give, in every build of every
# program, not only in the package: stack protector, fortified C library
# calls, full RELRO with immediate binding, position-independent
# executables. tests/package/hardening_test.sh reads it back from the ELF.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
# Fortification needs the optimiser (and warns without it): every build type
# but Debug. The -U first, so that flags from outside (dpkg-buildflags) that
# set it too do not clash.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
