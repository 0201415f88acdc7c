# Run by ctest: cmake -DREADELF=<readelf> -DPROGRAMS=<program;...> -P this file.
# Each program must be bound in full when loaded (BIND_NOW in FLAGS, or NOW in
# FLAGS_1) and keep its relocations read-only afterwards (a GNU_RELRO segment).
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND "${READELF}" -W --dynamic --program-headers "${program}"
                  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${program}")
  endif()
  if(NOT headers MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT headers MATCHES "\\(FLAGS_1\\)[^\n]*[ :]NOW")
    message(FATAL_ERROR "${program} binds its symbols lazily (no BIND_NOW or FLAGS_1 NOW)")
  endif()
  if(NOT headers MATCHES "GNU_RELRO")
    message(FATAL_ERROR "${program} has no read-only relocation segment (GNU_RELRO)")
  endif()
  message(STATUS "${program}: bound at load, relocations read-only")
endforeach()
