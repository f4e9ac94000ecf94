# Run by CPack in the staging folder of the Debian package, after the install
# and before the archive is made: adds what Debian wants on top of a plain
# install. Manual pages are compressed (the plain install copies them as they
# are, and the install check compares them with the tree);
# the programs and the archive lose the compiler's notes; the copyright file
# (made from LICENSE), a changelog in Debian's format and NEWS.md go to
# usr/share/doc/quorvex.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_QVX_DOCDIR}")
set(debian "${CPACK_QVX_DEBIAN_DIR}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "debian-stage: no bin folder under ${root}")
endif()

# -n keeps the name and time out of the gzip header, so the same tree gives
# the same bytes; -9 is what Debian asks for.
function(qvx_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debian-stage: gzip ${file} failed")
  endif()
endfunction()

# CPack's strip leaves the compiler's .comment notes in; take them out of the
# programs and the archive as Debian's own packaging does. Release builds
# carry no debug information, so nothing else is lost.
function(qvx_strip)
  execute_process(COMMAND "${CPACK_QVX_STRIP}" --remove-section=.comment
    --remove-section=.note ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debian-stage: strip ${ARGN} failed")
  endif()
endfunction()
file(GLOB programs "${root}/bin/*")
file(GLOB_RECURSE archives "${root}/*.a")
qvx_strip(${programs})
if(archives)
  qvx_strip(--strip-debug --enable-deterministic-archives ${archives})
endif()

file(GLOB manpages "${root}/${CPACK_QVX_MANDIR}/man*/*.[1-9]")
foreach(page IN LISTS manpages)
  qvx_gzip("${page}")
endforeach()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# file(COPY), not file(INSTALL): CPack has set DESTDIR for its own install.
file(COPY "${CPACK_QVX_NEWS}" DESTINATION "${docdir}" FILE_PERMISSIONS ${readable})
qvx_gzip("${docdir}/NEWS.md")

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE (without the title and copyright lines the header
# paragraphs already give), each line indented and empty lines as " .".
file(READ "${CPACK_QVX_LICENSE}" licence)
string(FIND "${licence}" "Permission is hereby granted" first)
if(first LESS 0)
  message(FATAL_ERROR "debian-stage: ${CPACK_QVX_LICENSE} is not the MIT licence text")
endif()
string(SUBSTRING "${licence}" ${first} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(QVX_LICENSE_TEXT " ${licence}")
set(QVX_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
configure_file("${debian}/copyright.in" "${docdir}/copyright" @ONLY)
file(CHMOD "${docdir}/copyright" PERMISSIONS ${readable})

# A native package (no Debian revision) keeps its changelog as changelog.gz.
# The date honours SOURCE_DATE_EPOCH, for reproducible packages.
string(TIMESTAMP QVX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(QVX_VERSION "${CPACK_PACKAGE_VERSION}")
configure_file("${debian}/changelog.in" "${docdir}/changelog" @ONLY)
file(CHMOD "${docdir}/changelog" PERMISSIONS ${readable})
qvx_gzip("${docdir}/changelog")

