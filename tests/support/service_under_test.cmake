# vemmick_service_under_test(<target> <site library>): the service built for tests and benchmarks, which
# keeps its files in a directory and listens on a port that its caller gives (see service_main.cpp),
# with the given dashboard file table.
function(vemmick_service_under_test target site)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/support/service_main.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/within_directory.cpp)
  target_link_libraries(${target} PRIVATE qo ${site})
endfunction()
