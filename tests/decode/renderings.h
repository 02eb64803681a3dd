// The renderings that generated-recording tests run over: every sample rate the program
// meets, upright and inverted, sine and square.
#pragma once

#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace decodetest {

using Rendering = std::tuple<int, bool, tapegen::Shape>;

inline auto allRenderings()
{
    return ::testing::Combine(::testing::Values(22050, 44100, 48000), ::testing::Bool(),
                              ::testing::Values(tapegen::Shape::sine, tapegen::Shape::square));
}

inline tapegen::SignalSettings settingsFor(const Rendering& rendering)
{
    tapegen::SignalSettings settings;
    std::tie(settings.sampleRate, settings.inverted, settings.shape) = rendering;
    return settings;
}

inline std::string renderingName(const ::testing::TestParamInfo<Rendering>& info)
{
    return std::to_string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Inverted" : "Upright") +
           (std::get<2>(info.param) == tapegen::Shape::sine ? "Sine" : "Square");
}

} // namespace decodetest
