# `cpack -G DEB` in a build folder (the release build: cmake --preset release)
# makes a Debian package of the libraries, their headers, the CMake package
# and the pkg-config files under /usr: the install's "runtime" and
# "development" components in one package, laid out as `cmake --install
# --prefix /usr` would lay them out (the Python package is pip's, not this
# package's). Its dependencies are what dpkg-shlibdeps (Debian: dpkg-dev)
# finds the two libraries need.
set(CPACK_PACKAGE_NAME tavrola)
set(CPACK_PACKAGE_VENDOR tavrola)
set(CPACK_PACKAGE_CONTACT "tavrola developers <tavrola@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Frame and component-feature routines for lecture video (C libraries)")
set(CPACK_PACKAGE_DESCRIPTION "tavrola_lib.so: motion detection, adaptive equalisation, \
binarisation merge and component boundaries of video frames; tavrola_features.so: moment \
statistics, crossings, occupancy grid and shape contexts of components. With their C \
headers, a CMake package (find_package(tavrola)) and pkg-config files.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME tavrola)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
