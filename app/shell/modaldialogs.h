#pragma once

#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

// Every modal dialog of the program (message and question boxes, the save-file
// dialog, the print dialog) is opened through the installed ModalDialogs, so that
// tests can answer them without a person and no test ever waits on a dialog.
class ModalDialogs
{
public:
    virtual ~ModalDialogs();

    // A modal message box; returns the button that closed it.
    virtual QMessageBox::StandardButton messageBox(QWidget *parent, QMessageBox::Icon icon,
                                                   const QString &title, const QString &text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton) = 0;

    // The save-file dialog; returns the chosen path, or an empty text when cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &caption,
                                 const QString &proposedPath) = 0;

    // The print dialog on printer; returns true when the user accepted it.
    virtual bool print(QPrinter *printer, QWidget *parent) = 0;

    // The dialogs in use: the installed ones, or the real widgets when none are installed.
    static ModalDialogs &current();
    // Installs dialogs (not owned); nullptr goes back to the real widgets.
    static void install(ModalDialogs *dialogs);
};

// The real dialogs, shown to the user.
class WidgetDialogs : public ModalDialogs
{
public:
    QMessageBox::StandardButton messageBox(QWidget *parent, QMessageBox::Icon icon,
                                           const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override;
    QString saveFileName(QWidget *parent, const QString &caption,
                         const QString &proposedPath) override;
    bool print(QPrinter *printer, QWidget *parent) override;
};
