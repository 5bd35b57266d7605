# SPDX-License-Identifier: Apache-2.0
# Preprocesses a one-line source file that includes one header, with the
# include paths of a library (INCLUDES, separated by |): every header of
# ALLOWED must be found, every header of FORBIDDEN must not be.
#
#   cmake -DCXX=... -DINCLUDES=... -DALLOWED=... -DFORBIDDEN=... -DWORK=dir -P reach.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
set(flags)
foreach(dir ${includes})
  list(APPEND flags "-I${dir}")
endforeach()

# The probe sits alone in its own directory, so that the directory of the
# including file, which a quoted include searches first, holds nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
function(reach header out_found out_errors)
  file(WRITE "${WORK}/probe.cpp" "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E ${flags} probe.cpp -o probe.i
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status EQUAL 0)
    set(${out_found} TRUE PARENT_SCOPE)
  else()
    set(${out_found} FALSE PARENT_SCOPE)
  endif()
  set(${out_errors} "${errors}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(header ${allowed})
  reach("${header}" found errors)
  if(NOT found)
    message("not found, but the library may include it: ${header}\n${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(header ${forbidden})
  reach("${header}" found errors)
  if(found)
    message("found, but it lies above or beside the library: ${header}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT errors MATCHES "No such file or directory|file not found")
    message("failed for another reason than a missing file: ${header}\n${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
message("include paths: ${INCLUDES}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the layers")
endif()
