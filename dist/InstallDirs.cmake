# Debian keeps libraries in a folder of the architecture (lib/x86_64-linux-gnu).
# GNUInstallDirs names it only for the prefix /usr; here it is the same for
# every prefix, so that the folder the programs look in for their serial
# library (dist/CMakeLists.txt) is the one both the package and
# `cmake --install --prefix DIR` install into. Included before any package
# is looked for: Qt's and GTest's packages include GNUInstallDirs and would
# settle the folder first.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
