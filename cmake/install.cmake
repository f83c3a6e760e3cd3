# Installs both libraries and their headers in the GNUInstallDirs places, with
# a CMake package (find_package(tavrola) -> tavrola::tavrola_lib and
# tavrola::tavrola_features) and pkg-config files (tavrola, tavrola_lib,
# tavrola_features). Everything installed is relocatable: `cmake --install
# --prefix P` may pick any P after configuration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVROLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrola)
set(TAVROLA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The targets' PUBLIC_HEADER entries are relative to their own folders, which
# install(TARGETS) at this level would misread: drop them here and name the
# headers in full instead.
set_target_properties(tavrola_lib tavrola_features PROPERTIES PUBLIC_HEADER "")
install(TARGETS tavrola_lib tavrola_features
  EXPORT tavrolaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/frame_library/tavrola_lib.h
  ${PROJECT_SOURCE_DIR}/feature_library/tavrola_features.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

install(EXPORT tavrolaTargets
  NAMESPACE tavrola::
  DESTINATION ${TAVROLA_CMAKE_DIR}
  COMPONENT development)

# The libraries have no "lib" prefix and their SONAME is the plain file name
# without a version, so a consumer records "tavrola_lib.so" and the dynamic
# loader must find it at run time: through the RPATH CMake writes for imported targets, through
# LD_LIBRARY_PATH, or through ldconfig for a system prefix.
set(_config_in ${CMAKE_CURRENT_BINARY_DIR}/tavrolaConfig.cmake.in)
file(WRITE ${_config_in} [=[
@PACKAGE_INIT@

include("${CMAKE_CURRENT_LIST_DIR}/tavrolaTargets.cmake")
set(tavrola_LIBRARY_DIR "@PACKAGE_CMAKE_INSTALL_LIBDIR@")
set(tavrola_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
check_required_components(tavrola)
]=])
configure_package_config_file(${_config_in}
  ${CMAKE_CURRENT_BINARY_DIR}/tavrolaConfig.cmake
  INSTALL_DESTINATION ${TAVROLA_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavrolaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/tavrolaConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavrolaConfigVersion.cmake
  DESTINATION ${TAVROLA_CMAKE_DIR}
  COMPONENT development)

# pkg-config: the prefix is derived from the .pc file's own folder, so the
# files stay right whatever --prefix the install is given.
file(RELATIVE_PATH _pc_to_prefix
  /_prefix/${TAVROLA_PC_DIR} /_prefix)
string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
set(_pc_head "prefix=\${pcfiledir}/${_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
")
# -l:FILE links a library by its exact file name, needed here because the
# files do not follow the lib<name>.so pattern.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola_lib.pc "${_pc_head}
Name: tavrola_lib
Description: Frame routines: motion detection, adaptive equalisation, binarisation merge, component boundaries
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l:tavrola_lib.so
")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola_features.pc "${_pc_head}
Name: tavrola_features
Description: Component features: moment statistics, crossings, occupancy grid, shape contexts
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l:tavrola_features.so
")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola.pc "${_pc_head}
Name: tavrola
Description: Both tavrola libraries
Version: ${PROJECT_VERSION}
Requires: tavrola_lib = ${PROJECT_VERSION}, tavrola_features = ${PROJECT_VERSION}
")
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola.pc
  ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola_lib.pc
  ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tavrola_features.pc
  DESTINATION ${TAVROLA_PC_DIR}
  COMPONENT development)

# The Python package (TAVROLA_BUILD_PYTHON), for a host that does not install
# it with pip: it finds the libraries of this install through the _build.py written here,
# which records the library folder relative to the package.
# PYTHONPATH=<prefix>/share/tavrola/python makes it importable.
if(TAVROLA_BUILD_PYTHON AND EXISTS ${PROJECT_SOURCE_DIR}/python/tavrola/__init__.py)
  set(_py_dir ${CMAKE_INSTALL_DATADIR}/tavrola/python/tavrola)
  file(RELATIVE_PATH _py_to_lib /_prefix/${_py_dir} /_prefix/${CMAKE_INSTALL_LIBDIR})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/_build.py "\"\"\"Written by cmake --install.\"\"\"
VERSION = '${PROJECT_VERSION}'
# Folder of the package's own libraries, relative to the package.
LIBRARY_DIR = '${_py_to_lib}'
")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavrola/
    DESTINATION ${_py_dir}
    COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE PATTERN "_build.py" EXCLUDE)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/_build.py
    DESTINATION ${_py_dir}
    COMPONENT python)
endif()
