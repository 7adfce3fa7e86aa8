# SPDX-License-Identifier: GPL-3.0-or-later
# Runs PROGRAM with ARGS; passes when it exits 0, writes nothing on standard
# error and its standard output matches EXPECT_STDOUT.
execute_process(COMMAND ${PROGRAM} ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} exited with ${status}\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} wrote to standard error:\n${err}")
endif()
if(NOT out MATCHES "${EXPECT_STDOUT}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} printed:\n${out}\nexpected to match: ${EXPECT_STDOUT}")
endif()
