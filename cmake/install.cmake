# Installs both libraries with their SONAME links, headers, man pages and
# relocatable pkg-config files, one CMake package with a target each, the
# tools with their man pages and the Python package.
include(CMakePackageConfigHelpers)

set_target_properties(trivanex-wikitext-table PROPERTIES EXPORT_NAME wikitext-table)
set_target_properties(trivanex-wikitext-tables PROPERTIES EXPORT_NAME wikitext-tables)
install(TARGETS trivanex-wikitext-table trivanex-wikitext-tables
  EXPORT trivanex-wikitext-table-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/wttable.h tables/wttable_tables.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS wttable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET wttable-dump)
  install(TARGETS wttable-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cli/wttable-dump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cli/wttable.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(page wttable wttable_tables)
  configure_file(man/${page}.3.in ${CMAKE_CURRENT_BINARY_DIR}/${page}.3 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endforeach()

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
foreach(pc trivanex-wikitext-table trivanex-wikitext-tables)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(WTTABLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trivanex-wikitext-table)
install(EXPORT trivanex-wikitext-table-targets NAMESPACE trivanex::
  DESTINATION ${WTTABLE_CMAKE_DIR})
configure_package_config_file(cmake/trivanex-wikitext-table-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/trivanex-wikitext-table-config.cmake
  INSTALL_DESTINATION ${WTTABLE_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/trivanex-wikitext-table-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/trivanex-wikitext-table-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/trivanex-wikitext-table-config-version.cmake
  DESTINATION ${WTTABLE_CMAKE_DIR})

# Python: the package goes where the chosen interpreter looks for the
# prefix's packages, with a relative link to the library and package
# metadata (so pip sees it).  WTTABLE_PYTHON picks the interpreter.
find_package(Python3 COMPONENTS Interpreter)
set(WTTABLE_PYTHON "${Python3_EXECUTABLE}" CACHE FILEPATH "Python that make install installs the package for")
if(WTTABLE_PYTHON)
  install(CODE "
    execute_process(COMMAND \"${WTTABLE_PYTHON}\"
      \"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_python_package.py\"
      \"${CMAKE_CURRENT_SOURCE_DIR}/python/trivanex_wikitext_table\"
      \"\${CMAKE_INSTALL_PREFIX}\" \"${PROJECT_VERSION}\" \"\$ENV{DESTDIR}\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libtrivanex-wikitext-table.so.${WTTABLE_SOVERSION}\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libtrivanex-wikitext-tables.so.${WTTABLE_SOVERSION}\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"installing the Python package failed\")
    endif()
  ")
endif()

# A library folder that the loader searches (by default or through
# /etc/ld.so.conf.d) needs its cache renewed before programs find the new
# SONAME there; a private prefix or a staged install (DESTDIR) does not.
install(CODE "
  cmake_policy(SET CMP0057 NEW)
  set(libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  set(searched /lib /usr/lib /lib64 /usr/lib64)
  file(GLOB confs /etc/ld.so.conf.d/*.conf)
  foreach(conf \${confs})
    file(STRINGS \${conf} lines REGEX \"^/\")
    list(APPEND searched \${lines})
  endforeach()
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND libdir IN_LIST searched)
    find_program(ldconfig_program ldconfig PATHS /sbin /usr/sbin)
    execute_process(COMMAND \${ldconfig_program} RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(status EQUAL 0)
      message(STATUS \"Renewed the loader's cache for \${libdir} (ldconfig)\")
    else()
      message(WARNING \"ldconfig failed: run it as root before using the library\")
    endif()
  endif()
")
