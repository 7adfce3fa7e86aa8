// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/resource_icons.h>

#include <QString>

namespace tracel::res {

// Picks a base file name by resource id and gathers its six PNG sizes, from 16 to 256 pixels, into
// one QIcon.
QIcon LoadIcon(UINT id) {
    QString base;
    if (id == IDR_MAINFRAME) {
        base = QStringLiteral("tracel");
    } else if (id == IDR_TRACELTYPE) {
        base = QStringLiteral("tracel-document");
    } else {
        return {};
    }
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // IDR_MAINFRAME at size 16 gives ":/tracel/icons/png/tracel-16.png".
        icon.addFile(QStringLiteral(":/tracel/icons/png/%1-%2.png").arg(base).arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace tracel::res
