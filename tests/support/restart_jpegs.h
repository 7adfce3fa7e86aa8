// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG files with restart intervals, written by libjpeg from noise, for the
// tests of pieces cut at their markers: every sampling, intervals of whole
// MCU rows or of MCUs that end inside rows, heights not a multiple of the
// iMCU row, pictures too small to cut.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tracel::test {

enum class Sampling { S444, S422, S420, S440, Gray };

struct Recipe {
    const char* name;
    Sampling sampling;
    std::uint32_t width, height;
    unsigned restartRows = 0;  // or
    unsigned restartMcus = 0;
    int orientation = 1;
    bool cuts = true;  // the file can be cut in two at least
};

// The recipes every piece test runs, and their names as test names.
std::span<const Recipe> RestartRecipes();
std::string RecipeName(const ::testing::TestParamInfo<Recipe>& param);

// Noise: every chroma sample differs from its neighbours, so that any row
// upsampled from the wrong neighbours shows.
std::vector<std::uint8_t> WriteRestartJpeg(const Recipe& r, std::uint32_t seed = 1);

// 4:2:0, a restart marker every row: cut into five pieces, the damaged-file
// tests change it.
std::vector<std::uint8_t> SoundRestartJpeg();

// The pieces the file is cut into when at most `count` are asked for, each
// giving at least an iMCU row; 0 when it has no restart layout.
std::size_t PlannedPieces(const std::vector<std::uint8_t>& file, unsigned count);

}  // namespace tracel::test
