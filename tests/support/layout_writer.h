// Test helper: turns a built layout into image bytes the way the image stream
// does, so builder tests can hand real images to the peer tools before the
// stream itself exists in their test. Extents are written in walk order; an
// extent with a start block lands at start block x block size + block-0
// offset - stream start, a gap of up to 64 KiB before it is zero-filled (a
// larger one is an error, as in the stream), and a file extent is padded with
// zeros up to a whole number of blocks of its own size.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "fsimage/builder.h"

// Supplies the bytes of a file extent (exactly its size); the extent is a copy
// of the file's entry, so its path says which file it is.
using LayoutFileContents = std::function<std::string(const SimpleFsEntry& extent)>;

// Writes the whole image to out. False with a reason in error when the walk
// fails or the extents are out of order.
bool writeLayout(CZSimpleFsBuilder& builder, const LayoutFileContents& contents, FILE* out,
                 std::string& error);

// The same into a file at path (a Windows path; SV_TESTDATA_DIR paths work).
bool writeLayoutToFile(CZSimpleFsBuilder& builder, const LayoutFileContents& contents,
                       const std::string& path, std::string& error);

// The same into memory: bytes receives the image.
bool writeLayoutToBytes(CZSimpleFsBuilder& builder, const LayoutFileContents& contents,
                        std::string& bytes, std::string& error);
