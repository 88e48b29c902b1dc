/*
 * Every dialog call goes through ModalDialogs::current(), which returns the installed
 * implementation or else a function-local WidgetDialogs, so a usable object exists even before
 * anything is installed. WidgetDialogs opens the real Qt dialogs and blocks in exec() until the
 * user closes them.
 */
#include "modaldialogs.h"

#include <QFileDialog>
#include <QPrintDialog>

namespace {
ModalDialogs *installedDialogs = nullptr;
}

ModalDialogs::~ModalDialogs() = default;

ModalDialogs &ModalDialogs::current()
{
    // Built on the first call to current() and kept until program exit; install never replaces or
    // deletes it.
    static WidgetDialogs widgets;
    return installedDialogs ? *installedDialogs : widgets;
}

void ModalDialogs::install(ModalDialogs *dialogs)
{
    installedDialogs = dialogs;
}

QMessageBox::StandardButton WidgetDialogs::messageBox(QWidget *parent, QMessageBox::Icon icon,
                                                      const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // For a box built from standard buttons, exec() returns the clicked button's value as an int,
    // which this cast turns back into the enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString WidgetDialogs::saveFileName(QWidget *parent, const QString &caption,
                                    const QString &proposedPath)
{
    return QFileDialog::getSaveFileName(parent, caption, proposedPath);
}

bool WidgetDialogs::print(QPrinter *printer, QWidget *parent)
{
    QPrintDialog dialog(printer, parent);
    // Any other result, such as closing the window, reports false.
    return dialog.exec() == QDialog::Accepted;
}
