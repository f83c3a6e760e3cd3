# tavrola_add_library(NAME HEADER header SOURCES source... [AVX512_SOURCES source...])
#
# One of the two deliverables, laid out the same way for both:
#   NAME_internal  static library of SOURCES (PIC, hidden visibility), which
#                  the shared library, the tests, the benchmarks and the fuzz
#                  targets link, so every source is compiled once;
#   NAME_exports   object library of exports.cpp, the exported C functions,
#                  for the shared library and the programs that call them;
#   NAME           the shared library "NAME.so" (no lib prefix: the host opens
#                  it by that exact file name);
#   tavrola::NAME  an alias of NAME, the name the installed CMake package gives,
#                  so a host links the same name after add_subdirectory,
#                  FetchContent or find_package.
#   NAME_simde     the AVX-512 kernels (AVX512_SOURCES) built a second time
#                  against SIMDe, for the tests and fuzz targets only, on
#                  every architecture (common/avx512_build.h says how); an
#                  empty interface library where there is nothing to build,
#                  so callers can always link it. The native AVX-512 build
#                  goes into NAME_internal on x86 only.
# SIMD kernels get their instruction sets from target attributes on each
# function, never from per-file flags, so no inline function or template of a
# kernel file can be picked by the linker for a portable caller.
function(tavrola_add_library name)
  cmake_parse_arguments(ARG "" "HEADER" "SOURCES;AVX512_SOURCES" ${ARGN})
  set(native_sources ${ARG_SOURCES})
  if(TAVROLA_TARGET_X86)
    list(APPEND native_sources ${ARG_AVX512_SOURCES})
  endif()
  add_library(${name}_internal STATIC ${native_sources})
  set(internal_targets ${name}_internal ${name}_exports)
  if(ARG_AVX512_SOURCES AND TAVROLA_SIMDE_INCLUDE_DIR)
    add_library(${name}_simde STATIC ${ARG_AVX512_SOURCES})
    target_compile_definitions(${name}_simde PRIVATE TAVROLA_SIMDE=1
      INTERFACE TAVROLA_HAVE_AVX512_SIMDE=1)
    target_include_directories(${name}_simde SYSTEM PRIVATE ${TAVROLA_SIMDE_INCLUDE_DIR})
    # SIMDe's 512-bit types passed by value without AVX-512 enabled: the
    # compiler notes the ABI change, which no caller outside this build sees.
    target_compile_options(${name}_simde PRIVATE -Wno-psabi)
    target_link_libraries(${name}_simde PUBLIC ${name}_internal)
    list(APPEND internal_targets ${name}_simde)
  else()
    add_library(${name}_simde INTERFACE)
  endif()
  add_library(${name}_exports OBJECT exports.cpp)
  foreach(target ${internal_targets})
    set_target_properties(${target} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/common)
    # The fuzz build instruments the library itself, since its targets link it.
    if(TAVROLA_BUILD_FUZZ)
      target_compile_options(${target} PRIVATE ${TAVROLA_FUZZ_LIBRARY_FLAGS})
    endif()
  endforeach()
  target_link_libraries(${name}_internal PUBLIC m)
  target_link_libraries(${name}_exports PUBLIC ${name}_internal)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_exports>)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TAVROLA_LIBRARY_DIR}
    LINKER_LANGUAGE CXX
    PUBLIC_HEADER ${ARG_HEADER})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}> $<INSTALL_INTERFACE:include>)
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:${name}_internal> m)
  add_library(tavrola::${name} ALIAS ${name})
  # Refuse undefined symbols, so a missing definition fails at link time and
  # not when the host loads the file (sanitizer runtimes are resolved later).
  if(TAVROLA_SANITIZE STREQUAL "" AND NOT TAVROLA_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
