// Test names from a table's `what` column: "xoff then xon" -> xoff_then_xon.
#ifndef KESTRUP_TESTS_CASE_NAME_H
#define KESTRUP_TESTS_CASE_NAME_H

#include <cctype>
#include <string>

#include <gtest/gtest.h>

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name;
    }
};

#endif
