# Run after lld links a program with the start-up function order: warns once
# when most of the names in the list are no longer in the program, as after a
# change of compiler or C library, so that the list is made anew.
#
#   cmake -DPROGRAM=<file> -DORDER=<list> -DNM=<nm> -P check-startup-order.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${NM}" "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status
  ERROR_QUIET)
if(NOT status STREQUAL "0")
  message(WARNING "cannot list the symbols of ${PROGRAM} with ${NM}: the start-up order is not checked")
  return()
endif()
# "address type name" a line: keep the names.
string(REGEX REPLACE "[^\n]* ([^ \n]+)\n" "\\1;" symbols "${symbols}")
file(STRINGS "${ORDER}" names)
list(LENGTH names total)
set(missing 0)
foreach(name IN LISTS names)
  if(NOT name IN_LIST symbols)
    math(EXPR missing "${missing} + 1")
  endif()
endforeach()
math(EXPR most "${total} / 2")
if(missing GREATER most)
  cmake_path(GET PROGRAM FILENAME program)
  message(WARNING "${missing} of the ${total} functions in ${ORDER} are not in ${program}: "
    "the start-up order list is out of date, so the program starts slower. "
    "Make it anew from a static build: bench/startup-order ${PROGRAM} >${ORDER}")
endif()
