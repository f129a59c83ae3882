// Test hook of the CRC module: not for program code.
#pragma once

// While set, every table request fails as if memory were short, so tests can
// see how checksum users behave without tables.
void setCrcTableFailureForTest(bool fail);
