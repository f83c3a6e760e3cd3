# cmake -P script behind the install.consumer test; see CMakeLists.txt.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR C_COMPILER CXX_COMPILER PROJECT_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("$ ${ARGN}\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc})")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed tree must hold exactly what a host needs.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f tavrola_lib.so tavrola_features.so tavrola_lib.h tavrola_features.h
          tavrolaConfig.cmake tavrola.pc)
  string(REGEX MATCH "(^|;)[^;]*/${f}(;|$)" hit "${installed}")
  if(hit STREQUAL "")
    message(FATAL_ERROR "the install lacks ${f}; it has: ${installed}")
  endif()
endforeach()

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer_c)
run(${WORK_DIR}/cmake-build/consumer_cxx)

# 2. pkg-config, with the C consumer compiled by hand.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/tavrola.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tavrola
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir tavrola_lib
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${CONSUMER_DIR}/consumer.c -o ${WORK_DIR}/consumer_pkgconfig ${flags}
    -Wl,-rpath,${libdir})
run(${WORK_DIR}/consumer_pkgconfig)

# 3. The installed Python package finds the installed libraries by itself.
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PYTHON3)
  find_program(PYTHON3 python3)
endif()
if(PYTHON3 AND WITH_PYTHON)
  unset(ENV{TAVROLA_LIBRARY_PATH})
  file(GLOB_RECURSE module ${prefix}/__init__.py)
  get_filename_component(package_dir "${module}" DIRECTORY)
  get_filename_component(module_dir "${package_dir}" DIRECTORY)
  file(WRITE ${WORK_DIR}/check_module.py "import os, sys
sys.path.insert(0, '${module_dir}')
import tavrola
files = tavrola.library_files()
assert all(f.startswith('${prefix}/') for f in files), files
assert tavrola.__version__ == '${PROJECT_VERSION}', tavrola.__version__
assert bytes(tavrola.combine_results(bytes([0, 200]), bytes([5, 5]), 9, width=2)) == bytes([255, 0])
print('Python package: ok, libraries', *files)
")
  run(${PYTHON3} ${WORK_DIR}/check_module.py)
endif()
