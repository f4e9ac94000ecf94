# Packages made by CPack from what `cmake --install` installs: a Debian
# package of the whole project (programs, manual pages, the hashing library
# with its header, pkg-config and CMake files) and a source tarball that builds
# with the README's commands. `cmake --workflow --preset package` makes both.
#
# One package rather than a quorvex-dev beside it: the library is a small
# static archive that nothing loads at run time, so a split would only make a
# C or C++ user install a second package for one header and one archive.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR "the Quorvex authors")
set(CPACK_PACKAGE_CONTACT "Quorvex maintainers <maintainers@users.noreply.c-seed-a3fe731b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "S-expression dump and HMAC-SHA-256 tools")
set(CPACK_PACKAGE_DESCRIPTION [=[
Two small command-line programs. tarnel writes an annotated hex and text
dump of S-expressions, 16 bytes a line, checks the syntax as it goes and
marks each error with a caret under the exact byte. tagsum prints the
HMAC-SHA-256 of files or standard input under a key, after checking itself
against the RFC 4231 test cases.
.
The package also holds the hashing code as a static library for C and C++
programs (SHA-256 and HMAC-SHA-256), with its header, a pkg-config file and
a CMake package.]=])

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorvex_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binaries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What building against the library needs: the archive is C++ inside, so a C
# program links the C++ runtime too (the .pc file names it).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libstdc++-dev, pkg-config")
# lintian has no error or warning for the package. It notes two things (at
# its "info" level) about both programs, left as they are on purpose:
# hardening-no-fortify-functions and hardening-no-bindnow. The package is
# built with the project's own flags, the ones its tests and benchmarks run,
# without _FORTIFY_SOURCE or -z now; Debian's default build flags leave out
# -z now as well.
set(CPACK_STRIP_FILES ON)
set(CPACK_QVX_STRIP ${CMAKE_STRIP})
# Run in the staging folder before the .deb is made: what Debian wants on top
# of a plain install (compressed manual pages, copyright, changelog).
# (Only CPACK_ variables reach that script.)
set(CPACK_QVX_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_QVX_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
set(CPACK_QVX_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_QVX_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_QVX_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-stage.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# Regular expressions on full paths. The tarball holds the tree as it is in
# version control, less the CI scripts: the sources, the tests and what they
# read (examples, fuzz seeds, README and manual pages), benchmarks and fuzz
# targets. Anchored at the source folder, which may itself lie below a folder
# named build. CPack writes these into its configuration file unescaped, so
# special characters are bracketed rather than given backslashes.
string(REGEX REPLACE "([.+*?()|$])" "[\\1]" qvx_top "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${qvx_top}/[.]git"  # the repository, .gitignore and .gitattributes
  "^${qvx_top}/[.]ci/"
  "^${qvx_top}/build/"
  "^${qvx_top}/out/"
  "[.]swp$" "~$")

include(CPack)
