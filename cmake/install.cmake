# Installation: the two programs, the hashing library with its header, the
# manual pages, the bash completions, and what other projects need to find
# the library: a pkg-config file and a CMake package exporting quorvex::tagsum.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QVX_PACKAGE QuorvexTagsum)
set(QVX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${QVX_PACKAGE})

# Users of the installed package see the same name as users of the build tree.
set_target_properties(qvx_tagsum PROPERTIES EXPORT_NAME tagsum)

install(TARGETS tarnel tagsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qvx_tagsum EXPORT ${QVX_PACKAGE}Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvex/tagsum.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex)
install(FILES ${PROJECT_SOURCE_DIR}/man/tarnel.1 ${PROJECT_SOURCE_DIR}/man/tagsum.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a program's file from here by the program's name.
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarnel ${PROJECT_SOURCE_DIR}/completions/tagsum
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(EXPORT ${QVX_PACKAGE}Targets NAMESPACE quorvex::
  FILE ${QVX_PACKAGE}Targets.cmake DESTINATION ${QVX_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/${QVX_PACKAGE}Config.cmake.in
  ${PROJECT_BINARY_DIR}/${QVX_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${QVX_PACKAGE_DIR})
# The soname carries the major version, so the package promises the same.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${QVX_PACKAGE}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${QVX_PACKAGE}Config.cmake
  ${PROJECT_BINARY_DIR}/${QVX_PACKAGE}ConfigVersion.cmake
  DESTINATION ${QVX_PACKAGE_DIR})

# The prefix is taken from where the .pc file lies rather than from
# CMAKE_INSTALL_PREFIX, because `cmake --install --prefix` may choose another
# prefix after configuring. An absolute libdir or includedir is kept as given.
set(QVX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QVX_PC_DIR}")
  set(QVX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QVX_PC_UP /${QVX_PC_DIR} /)
  string(REGEX REPLACE "/$" "" QVX_PC_UP "${QVX_PC_UP}")
  set(QVX_PC_PREFIX "\${pcfiledir}/${QVX_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QVX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QVX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The library is C++ inside: a C program that links it needs the C++ runtime
# too. A shared library names it itself; for a static one the plain --libs
# must carry it, since C users seldom ask for --static.
set(QVX_PC_RUNTIME)
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES)
    if(IS_ABSOLUTE "${lib}" OR lib MATCHES "^-")
      string(APPEND QVX_PC_RUNTIME " ${lib}")
    else()
      string(APPEND QVX_PC_RUNTIME " -l${lib}")
    endif()
  endif()
endforeach()
if(BUILD_SHARED_LIBS)
  set(QVX_PC_LIBS "-lqvx_tagsum")
  set(QVX_PC_LIBS_PRIVATE "${QVX_PC_RUNTIME}")
else()
  set(QVX_PC_LIBS "-lqvx_tagsum${QVX_PC_RUNTIME}")
  set(QVX_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex-tagsum.pc.in
  ${PROJECT_BINARY_DIR}/quorvex-tagsum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvex-tagsum.pc DESTINATION ${QVX_PC_DIR})
