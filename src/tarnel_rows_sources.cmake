# The clean rows' files: the table method and the choice, and one file per
# instruction family, each compiling to nothing where its family is not the
# processor's. Listed once for the pass and for the vector checks, which a
# cross build configures on their own.
set(QVX_TARNEL_ROWS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_rows_ssse3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_rows_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_rows_avx512.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_rows_neon.cpp)
