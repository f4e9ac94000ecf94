// The known-answer self-test that tagsum runs before it reads any input.
#pragma once

// 0 when every known answer matches, -1 at the first mismatch or failure.
int selftest();
