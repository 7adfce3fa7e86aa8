// SPDX-License-Identifier: GPL-3.0-or-later
// Test-only failures of chosen operations; the checks cost one relaxed load.
#pragma once

#include "tracel/imaging_testing.h"

namespace tracel::imaging {
using Fault = TracelFault;
// True when an injected fault of this kind is due now.
bool ShouldFail(Fault fault);
}  // namespace tracel::imaging
