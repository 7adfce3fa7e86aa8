# SPDX-License-Identifier: GPL-3.0-or-later
# The release this tree builds, from debian/changelog's newest entry: its
# version must be project(VERSION), and its date dates the manuals and the
# AppStream release (so every build of one commit says the same). An entry
# for UNRELEASED is a development version.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog TRACEL_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT TRACEL_CHANGELOG_HEAD MATCHES "^tracel \\(([^)]+)\\) ([^;]+);")
  message(FATAL_ERROR "debian/changelog: no version in its first line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is ${CMAKE_MATCH_1}, project(VERSION) is "
                      "${PROJECT_VERSION}: give both the same version")
endif()
set(TRACEL_RELEASE_TYPE stable)
if(CMAKE_MATCH_2 STREQUAL "UNRELEASED")
  set(TRACEL_RELEASE_TYPE development)
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES "^ -- .+ <[^>]+>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "debian/changelog: no date in its first entry")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${day}" digits)
if(digits EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()
set(TRACEL_RELEASE_DATE ${year}-${month}-${day})
unset(trailer)
unset(digits)
