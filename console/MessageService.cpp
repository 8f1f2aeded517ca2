/*
 * Shows the text in a modal box titled with the application's name, blocking in exec until OK
 * closes it.
 */
#include "console/MessageService.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace korvel::console {

void MessageBoxService::show(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    m_parent);
    box.exec();
}

}  // namespace korvel::console
