# Runs the console tests of a Windows build under a pseudo-terminal, where wine gives the
# process a console, and passes only when every one of them ran and passed: what the
# console draws on the terminal tells nothing, the report file does.
#   cmake -DSCRIPT=... -DEMULATOR="env WINEDEBUG=-all wine" -DTESTS=platform_tests.exe -P
set(report console_tests.xml)
file(REMOVE ${report})
execute_process(
  COMMAND ${SCRIPT} -qec
          "env BANDIX_NEEDS_CONSOLE=1 ${EMULATOR} ${TESTS} --gtest_filter=WindowsConsole.* --gtest_output=xml:${report}"
          /dev/null
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT EXISTS ${report})
  message(FATAL_ERROR "the console tests ended before their report (status ${status})")
endif()
file(READ ${report} text)
string(REGEX MATCH "<testsuites tests=\"([0-9]+)\" failures=\"([0-9]+)\" disabled=\"[0-9]+\" errors=\"([0-9]+)\"" totals "${text}")
if(NOT totals OR CMAKE_MATCH_1 EQUAL 0 OR NOT CMAKE_MATCH_2 EQUAL 0 OR NOT CMAKE_MATCH_3 EQUAL 0
   OR text MATCHES "<skipped")
  message(FATAL_ERROR "the console tests did not all pass (status ${status}):\n${text}")
endif()
message(STATUS "${CMAKE_MATCH_1} console tests passed on a pseudo-terminal")
