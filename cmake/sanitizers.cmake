# One switch per sanitizer build (TAVROLA_SANITIZE), applied to every target
# of the tree: the libraries, the tests and the demo host alike.
#
#   address: AddressSanitizer with UndefinedBehaviorSanitizer, including signed
#            overflow, shifts, out-of-range float-to-int conversions and
#            misaligned accesses; any finding ends the process with an error.
#            Floating-point division by zero stays allowed: 0/0 is how the
#            routines produce their documented not-a-number results.
#   thread:  ThreadSanitizer.
if(TAVROLA_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined
      -fsanitize=float-cast-overflow,signed-integer-overflow,shift,alignment
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
elseif(TAVROLA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVROLA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVROLA_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build (TAVROLA_BUILD_FUZZ, clang): the fuzz targets link the
# library's internal static library, so its objects carry the fuzz targets'
# instrumentation too (fuzzer-no-link: coverage without libFuzzer's main).
set(TAVROLA_FUZZ_CHECKS -fsanitize=address,undefined
    -fsanitize=float-cast-overflow,signed-integer-overflow,shift,alignment
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(TAVROLA_FUZZ_FLAGS -fsanitize=fuzzer ${TAVROLA_FUZZ_CHECKS})
set(TAVROLA_FUZZ_LIBRARY_FLAGS -fsanitize=fuzzer-no-link ${TAVROLA_FUZZ_CHECKS})
