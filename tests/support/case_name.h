// Names for the cases of a parameterized test.
//
// Without a name generator gtest numbers the cases (/0, /1, ...) and ctest
// shows the printed bytes of each parameter instead, pointers included, so
// the names neither read as the case nor stay the same from build to build.
// A case table carries a `name` field; this gives the case that name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace test_support
