# Installs the engine of the build QUILLET_BUILD into a fresh prefix under WORK, then builds one
# of the examples against it twice, as two kinds of outside program would: with CMake through
# find_package, and with the compiler alone through pkg-config. Each program must run and list
# the built-in loopback port.
#   cmake -DQUILLET_BUILD=... -DWORK=... -DGENERATOR=... -DCXX=... -DLIBDIR=...
#         [-DCXXFLAGS=...] [-DLDFLAGS=...] -P check.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_loopback program)
  run(${program})
  if(NOT output MATCHES "(^|\n)loop://\n$")
    message(FATAL_ERROR "${program} did not list loop://:\n${output}")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${QUILLET_BUILD} --prefix ${prefix} --component QuilletEngine)

# Nothing but the engine's part: no program, no test kit, no private header.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file ${installed})
  if(file MATCHES "_p\\.h$|/bin/|quillet$")
    message(FATAL_ERROR "the engine's package installs ${file}")
  endif()
endforeach()

get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/cmake-build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXXFLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
expect_loopback(${WORK}/cmake-build/list_ports)

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs quillet-engine)
separate_arguments(flags UNIX_COMMAND "${CXXFLAGS} ${output} ${LDFLAGS}")
run(${CXX} -std=c++20 ${source}/../list_ports.cpp ${flags} -o ${WORK}/list_ports_pc)
expect_loopback(${WORK}/list_ports_pc)
