# For a plain check program under tests/ configured on its own, as a cross
# build does where GoogleTest is not built: what the project's top level
# would otherwise give it (C++20 with the warnings as errors, an optimised
# build, testing).
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
add_library(qvx_build_flags INTERFACE)
target_compile_features(qvx_build_flags INTERFACE cxx_std_20)
target_compile_options(qvx_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
enable_testing()
