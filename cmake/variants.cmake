# Every library of the tree is built twice when the tests are on: once as is,
# for the programs in bin/, and once with AddressSanitizer and
# UndefinedBehaviorSanitizer, for the unit tests. `qxcp_library(name ...)`
# makes `name` and, with tests on, `name_san`; dependencies listed after
# OWN are our own libraries and get the matching variant.
#
# SELF_REGISTERING declares a library whose objects register themselves from
# static initialisers (extension functions, operator factories, log-on
# methods, start-up steps) and are referenced by nothing else. Its archive is
# then `name_archive` and `name` is the way to link it: whatever links `name`
# links every object of the archive, through CMake's WHOLE_ARCHIVE feature.
# Its sources are compiled with QXCP_SELF_REGISTERING, which the registration
# helpers require: a registering object in a library not declared so does not
# compile (programs' own objects are always linked, so they get it too).

set(QXCP_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

add_compile_definitions($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:QXCP_SELF_REGISTERING>)

function(qxcp_library name)
  cmake_parse_arguments(ARG "SELF_REGISTERING" "" "SOURCES;PUBLIC_INCLUDE;LINK;OWN" ${ARGN})
  set(variants ${name})
  if(QXCP_TESTS)
    list(APPEND variants ${name}_san)
  endif()
  if(QXCP_FUZZ)
    list(APPEND variants ${name}_fuzz)
  endif()
  foreach(v ${variants})
    set(archive ${v})
    if(ARG_SELF_REGISTERING)
      set(archive ${v}_archive)
      add_library(${v} INTERFACE)
      target_link_libraries(${v} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
    endif()
    add_library(${archive} STATIC ${ARG_SOURCES})
    target_include_directories(${archive} PUBLIC ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${archive} PUBLIC ${ARG_LINK})
    if(ARG_SELF_REGISTERING)
      target_compile_definitions(${archive} PRIVATE QXCP_SELF_REGISTERING)
    endif()
    set(suffix "")
    if(v STREQUAL "${name}_san")
      set(suffix _san)
      target_compile_options(${archive} PRIVATE ${QXCP_SAN_FLAGS})
    elseif(v STREQUAL "${name}_fuzz")
      set(suffix _fuzz)
      target_compile_options(${archive} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    endif()
    foreach(own ${ARG_OWN})
      target_link_libraries(${archive} PUBLIC ${own}${suffix})
    endforeach()
  endforeach()
endfunction()

# The sanitizers' settings for every test process: a leak fails the test, and
# so does the first undefined behaviour, with its stack.
set(QXCP_SAN_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# A GoogleTest program over the sanitized libraries, run by ctest as a whole:
# one process for all its tests, since starting a sanitized process per test
# costs more than most unit tests take. A failing test names itself in the
# program's output; `program --gtest_filter=...` runs one.
# SHARDS n: the program is n ctest entries instead, `name/0` to `name/<n-1>`,
# each running its share of the tests (GoogleTest's sharding), so that
# ctest -j runs the shares of a long program side by side.
function(qxcp_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;OWN;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QXCP_SAN_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=address,undefined)
  foreach(own ${ARG_OWN})
    target_link_libraries(${name} PRIVATE ${own}_san)
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QXCP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QXCP_SAN_TEST_ENVIRONMENT}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}/${shard} COMMAND ${name})
    set_tests_properties(${name}/${shard} PROPERTIES ENVIRONMENT
      "${QXCP_SAN_TEST_ENVIRONMENT};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# A program that takes mimalloc's malloc and free in place of glibc's: the
# shared library comes before libc among the program's needed libraries, so
# its symbols win for the program and every library it loads. Not for the
# tests, whose sanitizers bring their own allocator.
function(qxcp_fast_allocator name)
  # Kept even where the linker drops libraries nothing seems to need: the
  # program names none of its symbols but malloc's.
  target_link_options(${name} PRIVATE "LINKER:--no-as-needed")
  target_link_libraries(${name} PRIVATE mimalloc)
endfunction()
