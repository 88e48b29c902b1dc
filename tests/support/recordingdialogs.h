#pragma once

#include "modaldialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <functional>

// Answers every modal dialog of the program at once and records what was asked,
// so a test can state which boxes the user would have seen. Install it for the
// whole test (the constructor does), and a forgotten dialog can never block a run.
class RecordingDialogs : public ModalDialogs
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    RecordingDialogs();
    ~RecordingDialogs() override;

    QMessageBox::StandardButton messageBox(QWidget *parent, QMessageBox::Icon icon,
                                           const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override;
    QString saveFileName(QWidget *parent, const QString &caption,
                         const QString &proposedPath) override;
    bool print(QPrinter *printer, QWidget *parent) override;

    // Answers for the next boxes, in order; when none is queued the default button is pressed.
    QQueue<QMessageBox::StandardButton> boxAnswers;
    // Called while a box is "open" (for example to check what the page shows meanwhile).
    std::function<void(const Box &)> onBox;

    // Answer of the save dialog: the path to return ("" cancels).
    QString savePath;
    // Print dialog: when printPdfPath is set the dialog is accepted and prints to
    // that PDF file; otherwise it is cancelled.
    QString printPdfPath;

    QList<Box> boxes;
    QStringList saveCaptions;
    QStringList proposedPaths;
    int printDialogs = 0;

    void clear();
};
