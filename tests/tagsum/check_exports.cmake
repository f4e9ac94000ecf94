# Checks the symbols the built hashing library offers: exactly the five
# interface functions are defined with default visibility, under their plain C
# names. A static library is read member by member (its objects are compiled
# hidden by default, so this is what a shared build of them would export); a
# shared one by its dynamic symbol table. Left out are names that belong to
# the toolchain: those beginning with two underscores (the sanitizers add
# some), and instances of standard library templates, which the library's
# headers declare with default visibility and some compilers emit as weak
# symbols in unoptimised builds.
#   cmake -DREADELF=<readelf> -DLIBRARY=<file> -DLIBRARY_TYPE=<STATIC_LIBRARY|SHARED_LIBRARY>
#         -P check_exports.cmake
set(expected _qvx_tagsum_file _qvx_tagsum_finalize _qvx_tagsum_new _qvx_tagsum_release
    _qvx_tagsum_update)
if(LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(table_option --syms)
elseif(LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
  set(table_option --dyn-syms)
else()
  message(FATAL_ERROR "${LIBRARY}: no symbol check for a library of type '${LIBRARY_TYPE}'")
endif()
execute_process(COMMAND ${READELF} ${table_option} -W ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
set(exported)
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK) +DEFAULT +([A-Z0-9]+) +([^ ]+)$")
    set(section ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    if(NOT section STREQUAL "UND" AND NOT name MATCHES "^__"
       AND NOT name MATCHES "^_ZN?K?(St|9__gnu_cxx)")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols are\n  ${exported}\nexpected\n  ${expected}")
endif()
