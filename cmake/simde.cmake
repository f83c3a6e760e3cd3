# SIMDe (Debian: libsimde-dev), header-only, for the second build of the
# AVX-512 kernels. A cross build searches its own root for headers, and
# adding /usr/include itself would put the build machine's C library in front
# of the target's: so the folder handed to the compiler holds nothing but a
# link to simde/.
find_path(TAVROLA_SIMDE_ROOT simde/x86/avx512.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TAVROLA_SIMDE_ROOT)
  message(FATAL_ERROR "The tests need SIMDe's headers (simde/x86/avx512.h): "
                      "install libsimde-dev (scripts/install-deps.sh does).")
endif()
set(TAVROLA_SIMDE_INCLUDE_DIR ${CMAKE_BINARY_DIR}/simde-include)
file(MAKE_DIRECTORY ${TAVROLA_SIMDE_INCLUDE_DIR})
file(CREATE_LINK ${TAVROLA_SIMDE_ROOT}/simde ${TAVROLA_SIMDE_INCLUDE_DIR}/simde SYMBOLIC)
