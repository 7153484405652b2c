# cmake -DSUITES=<file> -P readable_test_names.cmake
# Lists the tests of every GoogleTest executable named in the file (one a line) and
# fails when a test shows its parameter as the bytes of its value, naming each such
# test.
file(STRINGS "${SUITES}" suites)
set(failed FALSE)
foreach(suite IN LISTS suites)
  get_filename_component(executable "${suite}" NAME)
  execute_process(COMMAND "${suite}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message("${executable} --gtest_list_tests ended with ${result}:\n${errors}")
    set(failed TRUE)
    continue()
  endif()
  # A line without indentation names a test suite ("Outputs/DecodeOutputs."), the
  # indented ones below it its tests.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(group "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[^ ]")
      string(REGEX REPLACE " .*" "" group "${line}")
    elseif(line MATCHES "-byte object <")
      string(STRIP "${line}" test)
      message("${executable}: ${group}${test}")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "Give the parameter types above a PrintTo that prints their case's name.")
endif()
list(LENGTH suites count)
message("The tests of ${count} suites show their parameters readably.")
