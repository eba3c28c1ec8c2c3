# Counts the names in the start-up function order list that a program has.
# The build runs it after lld links a program with the list, and warns once
# when fewer than 90 % of them are there, as after a change of compiler or C
# library: lld itself is told not to warn of each missing name.  With
# -DSTRICT=ON (bench/order-guard, in CI) it prints the share and fails below
# 90 % instead.
#
#   cmake -DPROGRAM=<file> -DORDER=<list> -DNM=<nm> [-DSTRICT=ON] -P check-startup-order.cmake

cmake_minimum_required(VERSION 3.25)

set(least_percent 90)

execute_process(COMMAND "${NM}" "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status
  ERROR_QUIET)
if(NOT status STREQUAL "0")
  set(problem "cannot list the symbols of ${PROGRAM} with ${NM}")
  if(STRICT)
    message(FATAL_ERROR "${problem}")
  endif()
  message(WARNING "${problem}: the start-up order is not checked")
  return()
endif()
# "address type name" a line: keep the names, each between newlines, so that
# a name is looked up as "\n<name>\n".
string(REGEX REPLACE "[^\n]* ([^ \n]+)\n" "\\1\n" symbols "${symbols}")
set(symbols "\n${symbols}")
file(STRINGS "${ORDER}" names)
list(LENGTH names total)
set(found 0)
foreach(name IN LISTS names)
  string(FIND "${symbols}" "\n${name}\n" at)
  if(at GREATER_EQUAL 0)
    math(EXPR found "${found} + 1")
  endif()
endforeach()
math(EXPR missing "${total} - ${found}")
if(total GREATER 0)
  math(EXPR percent "100 * ${found} / ${total}")
else()
  set(percent 0)
endif()

cmake_path(GET PROGRAM FILENAME program)
if(STRICT)
  message(STATUS "${found} of the ${total} names in ${ORDER} are in ${program} (${percent} %, "
    "at least ${least_percent} % needed)")
endif()
if(percent LESS least_percent)
  if(total EQUAL 0)
    set(problem "${ORDER} is empty")
  else()
    set(problem "${missing} of the ${total} names in ${ORDER} are not in ${program}")
  endif()
  string(APPEND problem ", so the start-up order list is out of date and the program maps "
    "more pages as it starts. Make it anew (needs valgrind) from the release build: "
    "bench/startup-order ${PROGRAM} >${ORDER}")
  if(STRICT)
    message(FATAL_ERROR "${problem}")
  endif()
  message(WARNING "${problem}")
endif()
