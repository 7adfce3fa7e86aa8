// SPDX-License-Identifier: GPL-3.0-or-later
// The one road by which a picture enters the window: decode the document's
// file, show its size, make the drawing in the frame's mode, repaint.
#pragma once

#include <tracel/framework.h>

class CTracelDoc;

// `path` null keeps the document's current file. Throws what the framework's
// SetPathName throws for a path it refuses; the wait cursor goes either way.
void RenderDrawing(CTracelDoc* document, const WCHAR* path);
