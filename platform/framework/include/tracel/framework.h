// SPDX-License-Identifier: GPL-3.0-or-later
// The application framework: include this one header.
#pragma once

#include <tracel/framework/app.h>
#include <tracel/framework/cmdtarget.h>
#include <tracel/framework/cstring.h>
#include <tracel/framework/dc.h>
#include <tracel/framework/dialogs.h>
#include <tracel/framework/doc.h>
#include <tracel/framework/exceptions.h>
#include <tracel/framework/file.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/object.h>
#include <tracel/framework/statusbar.h>
#include <tracel/framework/types.h>
#include <tracel/framework/view.h>
#include <tracel/framework/winapi.h>
#include <tracel/framework/wnd.h>
#include <tracel/resource.h>
