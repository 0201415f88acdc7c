# The shipped program trusts only its built-in roots: the test-only library
# that lets a driver trust a fake server's certificate must not be linked
# into it. The test driver, which does link it, shows the check can see it.
# cmake -DNM=... -DPROGRAM=... -DDRIVER=... -P test_trust_absent.cmake
set(symbol "trust_certificate_for_testing")
foreach(binary PROGRAM DRIVER)
  execute_process(COMMAND ${NM} -C ${${binary}} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the symbols of ${${binary}}")
  endif()
  string(FIND "${symbols}" "${symbol}" at)
  set(${binary}_has ${at})
endforeach()
if(DRIVER_has EQUAL -1)
  message(FATAL_ERROR "${symbol} not found in the test driver ${DRIVER}: the check looks for the wrong name")
endif()
if(NOT PROGRAM_has EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} holds ${symbol}: the test-only trust library is linked into the program")
endif()
