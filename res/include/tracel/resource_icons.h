// SPDX-License-Identifier: GPL-3.0-or-later
// Icons of the resources as Qt icons (built only with the GUI).
#pragma once

#include <tracel/resource.h>

#include <QIcon>

namespace tracel::res {

// All sizes of icon 128 or 129; a null icon for any other id.
QIcon LoadIcon(UINT id);

}  // namespace tracel::res
