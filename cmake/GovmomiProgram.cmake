# Test peers written in Go on the vSphere simulator of Debian's govmomi package.
set(VEMMICK_GOVMOMI_ROOT /usr/share/gocode/src/github.com/vmware/govmomi/simulator)
find_program(GO_EXECUTABLE go)

# vemmick_govmomi_program(<target> <source> <output> <what>): the target builds the Go program
# <source> into <output>. Where Go or govmomi is missing it builds nothing, <output> is set to "" in
# the caller's scope and a warning names <what>: the tests that need it then skip, or fail under
# CI=true.
function(vemmick_govmomi_program target source output what)
  if(NOT (GO_EXECUTABLE AND EXISTS ${VEMMICK_GOVMOMI_ROOT}))
    message(WARNING "go or the govmomi sources are missing: the tests that need ${what} will skip, "
                    "or fail under CI=true (tools/deps.sh --test installs them)")
    set(${output} "" PARENT_SCOPE)
    add_custom_target(${target})
    return()
  endif()
  set(path ${${output}})
  add_custom_command(
    OUTPUT ${path}
    COMMAND ${CMAKE_COMMAND} -E env GOPATH=/usr/share/gocode GO111MODULE=off
            GOCACHE=${CMAKE_CURRENT_BINARY_DIR}/gocache
            ${GO_EXECUTABLE} build -o ${path} ${source}
    DEPENDS ${source}
    COMMENT "Building ${what}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${path})
endfunction()
