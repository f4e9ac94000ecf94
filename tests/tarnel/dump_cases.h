// The dump layout and the scanner's reports, each case a golden dump. The
// command-line test runs them through the program; the pass test runs them
// in process, with the fast runs and byte at a time.
#pragma once

#include <vector>

#include "tarnel_cases.h"

namespace tarnel_test {

// Pins down what the scanner prints for small inputs, each entry giving options, input, expected
// dump and exit status. A report ends the row at the byte that raised it, a caret marks that byte
// in the hex and text columns, and the next row resumes at the following offset behind blank
// columns. An event mark has a caret in the hex columns only. Many inputs end in % to reveal the
// scanner's state: in "\12"%"% the first % passes unreported because the escape has taken the
// quote, and the second is reported once the string has closed. Syntax errors leave the status at
// 0.
inline const std::vector<Case> dump_cases = {
    // The event marks of one small list in verbose mode.
    {"VerboseListMarks", {"--verbose"}, "(3:abc)"s,
     golden(R"--(
00000000  28                                                |(|
          ^ open
00000001     33 3a 61                                       | 3:a|
                   ^ begindata
00000004              62 63                                 |    bc|
                         ^ enddata
00000006                    29                              |      )|
                            ^ close
00000007                                                    |       |
)--"),
     "", 0},
    // An error on the last byte of a row: the next byte forces out a line of
    // sixteen blank columns before the new row starts.
    {"ErrorOnLastByteOfRow", {}, "(3:foo(1:a2:bc)%)\n"s,
     golden(R"--(
00000000  28 33 3a 66 6f 6f 28 31  3a 61 32 3a 62 63 29 25  |(3:foo(1:a2:bc)%|
                                                        ^                   ^
          Error: bad character detected
00000010                                                    |                |
00000010  29 0a                                             |).|
)--"),
     "", 0},
    // Layout of the rows.
    {"EmptyInput", {}, ""s,
     "",
     "", 0},
    {"FullRowWrittenAtEnd", {}, "(4:abcd4:efgh)  "s,
     golden(R"--(
00000000  28 34 3a 61 62 63 64 34  3a 65 66 67 68 29 20 20  |(4:abcd4:efgh)  |
)--"),
     "", 0},
    {"TextColumnShowsDots", {}, "7:\x7f""\x80""\xff""\x01""| ~"s,
     golden(R"--(
00000000  37 3a 7f 80 ff 01 7c 20  7e                       |7:..... ~|
)--"),
     "", 0},
    {"SecondRowOffsetHex", {}, "18:abcdefghijklmnopqr"s,
     golden(R"--(
00000000  31 38 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |18:abcdefghijklm|
00000010  6e 6f 70 71 72                                    |nopqr|
)--"),
     "", 0},
    {"SecondRowOffsetDecimal", {"--decimal"}, "18:abcdefghijklmnopqr"s,
     golden(R"--(
00000000  31 38 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |18:abcdefghijklm|
00000016  6e 6f 70 71 72                                    |nopqr|
)--"),
     "", 0},
    {"CutAtColumnOne", {}, "13:abcdefghijklm%"s,
     golden(R"--(
00000000  31 33 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |13:abcdefghijklm|
00000010  25                                                |%|
          ^                                                  ^
          Error: bad character detected
00000011                                                    | |
)--"),
     "", 0},
    {"CutAtColumnEight", {}, "20:abcdefghijklmnopqrst%"s,
     golden(R"--(
00000000  32 30 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |20:abcdefghijklm|
00000010  6e 6f 70 71 72 73 74 25                           |nopqrst%|
                               ^                                    ^
          Error: bad character detected
00000018                                                    |        |
)--"),
     "", 0},
    {"CutAtColumnNine", {}, "6:abcdef%"s,
     golden(R"--(
00000000  36 3a 61 62 63 64 65 66  25                       |6:abcdef%|
                                   ^                                 ^
          Error: bad character detected
00000009                                                    |         |
)--"),
     "", 0},
    {"CutAtColumnSixteen", {}, "12:abcdefghijkl%"s,
     golden(R"--(
00000000  31 32 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 25  |12:abcdefghijkl%|
                                                        ^                   ^
          Error: bad character detected
00000010                                                    |                |
)--"),
     "", 0},
    {"ErrorThenEventOnOneByte", {"--verbose"}, "#616#"s,
     golden(R"--(
00000000  23                                                |#|
          ^ beginhex
00000001     36 31 36 23                                    | 616#|
                      ^                                          ^
          Error: odd number of hex digits
00000005                                                    |     |
                      ^ endhex
00000005                                                    |     |
)--"),
     "", 0},
    {"TwoErrorsOnOneByteVerbose", {"--verbose"}, "[a("s,
     golden(R"--(
a00000000  5b 61 28                                          |[a(|
                ^                                              ^
          Error: unmatched display hint
00000003                                                    |   |
                ^ open
00000003                                                    |   |
)--"),
     "", 0},
    {"AdvancedSilencesEvents", {"--verbose", "--advanced"}, "(3:abc)"s,
     golden(R"--(
00000000  28 33 3a 61 62 63 29                              |(3:abc)|
)--"),
     "", 0},
    {"EventsOnlyWhenVerbose", {}, "(3:abc)"s,
     golden(R"--(
00000000  28 33 3a 61 62 63 29                              |(3:abc)|
)--"),
     "", 0},
    {"TokenEchoedAheadOfItsRow", {}, "abc\n"s,
     golden(R"--(
abc00000000  61 62 63 0a                                       |abc.|
)--"),
     "", 0},
    {"TokenEndAndSpaceWriteNothing", {}, "ab cd"s,
     golden(R"--(
abcd00000000  61 62 20 63 64                                    |ab cd|
)--"),
     "", 0},
    {"DigitsAndPunctuationContinueAToken", {}, "a1-./_:*+=b"s,
     golden(R"--(
a1-./_:*+=b00000000  61 31 2d 2e 2f 5f 3a 2a  2b 3d 62                 |a1-./_:*+=b|
)--"),
     "", 0},
    // Syntax reports, each followed by its recovery.
    {"LengthThenLetter", {}, "1a"s,
     golden(R"--(
00000000  31 61                                             |1a|
             ^                                                ^
          Error: invalid length specification
00000002                                                    |  |
)--"),
     "", 0},
    {"ZeroPrefixedLengthStillCounts", {"--verbose"}, "01:x"s,
     golden(R"--(
00000000  30                                                |0|
          ^                                                  ^
          Error: zero prefixed length
00000001     31 3a 78                                       | 1:x|
                   ^ begindata
00000004                                                    |    |
                   ^ enddata
00000004                                                    |    |
)--"),
     "", 0},
    {"NoDataLengthThenToken", {}, "0:a"s,
     golden(R"--(
00000000  30                                                |0|
          ^                                                  ^
          Error: zero prefixed length
00000001     3a                                             | :|
             ^                                                ^
          Error: no data length
a00000002        61                                          |  a|
)--"),
     "", 0},
    {"LargestLengthAccepted", {}, "4294967295:"s,
     golden(R"--(
00000000  34 32 39 34 39 36 37 32  39 35 3a                 |4294967295:|
)--"),
     "", 0},
    {"OverflowStartsOver", {}, "42949672961:x"s,
     golden(R"--(
00000000  34 32 39 34 39 36 37 32  39 36                    |4294967296|
                                      ^                               ^
          Error: overflow in data length
0000000a                                 31 3a 78           |          1:x|
)--"),
     "", 0},
    {"InvalidLengthRepeats", {}, "3 ab:xyz"s,
     golden(R"--(
00000000  33 20                                             |3 |
             ^                                                ^
          Error: invalid length specification
00000002        61                                          |  a|
                ^                                              ^
          Error: invalid length specification
00000003           62                                       |   b|
                   ^                                            ^
          Error: invalid length specification
00000004              3a 78 79 7a                           |    :xyz|
)--"),
     "", 0},
    {"ParenthesisInLength", {"--verbose"}, "(3)"s,
     golden(R"--(
00000000  28                                                |(|
          ^ open
00000001     33 29                                          | 3)|
                ^                                              ^
          Error: invalid length specification
00000003                                                    |   |
)--"),
     "", 0},
    {"LengthPrefixesString", {"--verbose"}, "4\"ab\""s,
     golden(R"--(
00000000  34 22                                             |4"|
             ^ beginstring
00000002        61 62 22                                    |  ab"|
                      ^ endstring
00000005                                                    |     |
)--"),
     "", 0},
    {"PunctuationReports", {}, "{&\\}%\x00"""s,
     golden(R"--(
00000000  7b                                                |{|
          ^                                                  ^
          Error: rescanning is not supported
00000001     26                                             | &|
             ^                                                ^
          Error: reserved punctuation detected
00000002        5c                                          |  \|
                ^                                              ^
          Error: reserved punctuation detected
00000003           7d                                       |   }|
                   ^                                            ^
          Error: bad character detected
00000004              25                                    |    %|
                      ^                                          ^
          Error: bad character detected
00000005                 00                                 |     .|
                         ^                                        ^
          Error: bad character detected
00000006                                                    |      |
)--"),
     "", 0},
    {"HintClosedByBracket", {}, "[a]"s,
     golden(R"--(
a00000000  5b 61 5d                                          |[a]|
)--"),
     "", 0},
    {"NestedHintStaysOpen", {}, "[[]]"s,
     golden(R"--(
00000000  5b 5b                                             |[[|
             ^                                                ^
          Error: nested display hint
00000002        5d 5d                                       |  ]]|
                   ^                                            ^
          Error: no open display hint
00000004                                                    |    |
)--"),
     "", 0},
    {"UnmatchedHintClosesIt", {}, "[(]"s,
     golden(R"--(
00000000  5b 28                                             |[(|
             ^                                                ^
          Error: unmatched display hint
00000002        5d                                          |  ]|
                ^                                              ^
          Error: no open display hint
00000003                                                    |   |
)--"),
     "", 0},
    {"OneHexDigitIsOdd", {}, "#6#"s,
     golden(R"--(
00000000  23 36 23                                          |#6#|
                ^                                              ^
          Error: odd number of hex digits
00000003                                                    |   |
)--"),
     "", 0},
    {"LengthPrefixesHexAndBase64", {}, "2#61#3|YQ==|%"s,
     golden(R"--(
00000000  32 23 36 31 23 33 7c 59  51 3d 3d 7c 25           |2#61#3.YQ==.%|
                                               ^                         ^
          Error: bad character detected
0000000d                                                    |             |
)--"),
     "", 0},
    {"HexStringClean", {"--verbose"}, "#61 62#"s,
     golden(R"--(
00000000  23                                                |#|
          ^ beginhex
00000001     36 31 20 36 32 23                              | 61 62#|
                            ^ endhex
00000007                                                    |       |
)--"),
     "", 0},
    {"BadHexCharacterStaysInString", {}, "#6g7#"s,
     golden(R"--(
00000000  23 36 67                                          |#6g|
                ^                                              ^
          Error: bad hex character
00000003           37 23                                    |   7#|
)--"),
     "", 0},
    {"InvalidEscapeReturnsToString", {}, "\"\\q\"%"s,
     golden(R"--(
00000000  22 5c 71                                          |"\q|
                ^                                              ^
          Error: invalid escape sequence
00000003           22 25                                    |   "%|
                      ^                                          ^
          Error: bad character detected
00000005                                                    |     |
)--"),
     "", 0},
    {"UpperCaseEscapeIsInvalid", {"--verbose"}, "\"\\X\""s,
     golden(R"--(
00000000  22                                                |"|
          ^ beginstring
00000001     5c 58                                          | \X|
                ^                                              ^
          Error: invalid escape sequence
00000003           22                                       |   "|
                   ^ endstring
00000004                                                    |    |
)--"),
     "", 0},
    {"ShortOctalEscapeSwallowsQuote", {}, "\"\\12\"%\"%"s,
     golden(R"--(
00000000  22 5c 31 32 22 25 22 25                           |"\12"%"%|
                               ^                                    ^
          Error: bad character detected
00000008                                                    |        |
)--"),
     "", 0},
    {"ShortHexEscapeSwallowsQuote", {}, "\"\\x4\"%\"%"s,
     golden(R"--(
00000000  22 5c 78 34 22 25 22 25                           |"\x4"%"%|
                               ^                                    ^
          Error: bad character detected
00000008                                                    |        |
)--"),
     "", 0},
    {"ValidEscapesEndAtQuote", {}, "\"\\b\\t\\v\\n\\f\\r\\\"\\'\\\\\\101\\x41\\\r\n\"%"s,
     golden(R"--(
00000000  22 5c 62 5c 74 5c 76 5c  6e 5c 66 5c 72 5c 22 5c  |"\b\t\v\n\f\r\"\|
00000010  27 5c 5c 5c 31 30 31 5c  78 34 31 5c 0d 0a 22 25  |'\\\101\x41\.."%|
                                                        ^                   ^
          Error: bad character detected
00000020                                                    |                |
)--"),
     "", 0},
    {"BackslashNewlineSwallowsNextByte", {}, "\"\\\n\"\"%"s,
     golden(R"--(
00000000  22 5c 0a 22 22 25                                 |"\.""%|
                         ^                                        ^
          Error: bad character detected
00000006                                                    |      |
)--"),
     "", 0},
    {"Base64TakesAnything", {"--verbose"}, "|a(%|%"s,
     golden(R"--(
00000000  7c                                                |.|
          ^ beginbase64
00000001     61 28 25 7c                                    | a(%.|
                      ^ endbase64
00000005                 25                                 |     %|
                         ^                                        ^
          Error: bad character detected
00000006                                                    |      |
)--"),
     "", 0},
    {"StringAcrossRows", {"--verbose"}, "\"abcdefghijklmnopqrst\""s,
     golden(R"--(
00000000  22                                                |"|
          ^ beginstring
00000001     61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  | abcdefghijklmno|
00000010  70 71 72 73 74 22                                 |pqrst"|
                         ^ endstring
00000016                                                    |      |
)--"),
     "", 0},
    {"Base64AcrossRows", {}, "|abcdefghijklmnopqrst|%"s,
     golden(R"--(
00000000  7c 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |.abcdefghijklmno|
00000010  70 71 72 73 74 7c 25                              |pqrst.%|
                            ^                                      ^
          Error: bad character detected
00000017                                                    |       |
)--"),
     "", 0},
    {"UnfinishedElementsPassSilently", {}, "([x \"ab\\"s,
     golden(R"--(
x00000000  28 5b 78 20 22 61 62 5c                           |([x "ab\|
)--"),
     "", 0},
    {"UnfinishedDataItem", {}, "(5:ab"s,
     golden(R"--(
00000000  28 35 3a 61 62                                    |(5:ab|
)--"),
     "", 0},
};

}  // namespace tarnel_test
