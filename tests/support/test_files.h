// Test helper: deterministic file contents and source trees on disk, for
// tests that hand images and their trees to the peer tools.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Bytes that differ at every offset and from seed to seed.
std::string patternBytes(size_t size, unsigned seed);

// Creates every folder of path (a drive-rooted Windows path) that is missing.
bool makeDirectories(const std::wstring& path);

// Writes bytes to path, creating its folders; a non-zero time (FILETIME
// ticks) becomes the file's modification time.
bool writeTestFile(const std::wstring& path, const std::string& bytes, uint64_t time);

// The whole file at path (a narrow path for fopen); empty when it cannot
// be opened.
std::string readTestFile(const std::string& path);
