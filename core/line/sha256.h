#pragma once
// The production run names its image by SHA-256; the hash itself lives in
// core/app, where the results store uses it too.

#include "core/app/sha256.h"

namespace qel::line {
using ::qel::Sha256;
}  // namespace qel::line
