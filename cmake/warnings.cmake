# SPDX-License-Identifier: GPL-3.0-or-later
# Every target links tracel_warnings; the tree must build clean with these.
add_library(tracel_warnings INTERFACE)
target_compile_options(tracel_warnings INTERFACE
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wpedantic
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(TRACEL_WERROR)
  target_compile_options(tracel_warnings INTERFACE -Werror)
endif()

# Pixel arithmetic that is defined in IEEE doubles must not be contracted into
# fused multiply-adds: a fused product-sum rounds once instead of twice and
# changes truncated results.
add_library(tracel_exact_fp INTERFACE)
target_compile_options(tracel_exact_fp INTERFACE -ffp-contract=off -fno-fast-math)
