# GoogleTest from source, so that it is built for the target and with the
# project's sanitizer flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${JELK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -Wno-error)
endforeach()

# A test program; ctest runs it through the cross emulator where there is one.
function(jelk_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE gtest_main gtest)
  add_test(NAME ${name} COMMAND ${name})
endfunction()
