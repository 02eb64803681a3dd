// Test names for cases that run over the golden recordings, one per folder name.
#pragma once

#include <gtest/gtest.h>

#include <string>

// "mini-22050" becomes "mini_22050": test names take letters, digits and underscores.
inline std::string goldenCaseName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}
