# Writes the source revision into OUTPUT, touching the file only when the
# value changes, so a new commit relinks without recompiling everything.
if(REVISION STREQUAL "")
  execute_process(COMMAND git rev-parse HEAD
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE REVISION
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status
                  ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT REVISION MATCHES "^[0-9a-f]+$")
    set(REVISION "0000000000000000000000000000000000000000")
  endif()
endif()
string(LENGTH "${REVISION}" length)
if(NOT length EQUAL 40 OR NOT REVISION MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "source revision must be 40 lower-case hexadecimal digits")
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
