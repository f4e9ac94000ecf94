// tarnel's tables use the tests' one command-line case type
// (tests/support/command_case.h) under the names they have always used.
#pragma once

#include <string>

#include "command_case.h"

namespace tarnel_test {

using namespace std::string_literals;

using Case = qvx_test::CommandCase;
using InputFile = qvx_test::InputFile;
using qvx_test::case_name;
using qvx_test::expect_run;
using qvx_test::golden;

}  // namespace tarnel_test
