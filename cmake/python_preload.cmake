# SPDX-License-Identifier: GPL-3.0-or-later
# What Debian's python3 needs preloaded to import the module of a build with
# AddressSanitizer: the interpreter is built without it, so its runtime is
# preloaded, with libstdc++ beside it (the runtime finds the real
# __cxa_throw at start-up only when libstdc++ is already loaded; the worker
# processes of the batch tests abort in their first throw otherwise). Empty
# for other builds.
function(tracel_python_preload out)
  set(preload "")
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[a-z,]*address")
    foreach(library libasan.so libstdc++.so.6)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND preload ${path})
    endforeach()
    list(JOIN preload " " preload)
  endif()
  set(${out} "${preload}" PARENT_SCOPE)
endfunction()
