/*
 * Stands in for the program's modal dialogs during a test. Construction installs this object
 * through ModalDialogs::install, and destruction removes it. Each dialog call records its
 * arguments and returns a scripted answer at once.
 */
#include "recordingdialogs.h"

#include <QPrinter>

RecordingDialogs::RecordingDialogs()
{
    ModalDialogs::install(this);
}

RecordingDialogs::~RecordingDialogs()
{
    ModalDialogs::install(nullptr);
}

QMessageBox::StandardButton RecordingDialogs::messageBox(QWidget *, QMessageBox::Icon icon,
                                                         const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    const Box box{icon, title, text, buttons};
    boxes.append(box);
    if (onBox)
        onBox(box);
    // A queued answer wins over the default, even when that button is not among buttons.
    if (!boxAnswers.isEmpty())
        return boxAnswers.dequeue();
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    // A box without a default closes with its first button, like pressing Enter.
    for (int bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (buttons & bit)
            return static_cast<QMessageBox::StandardButton>(bit);
    // Reached only when buttons holds no standard button between FirstButton and LastButton.
    return QMessageBox::Ok;
}

QString RecordingDialogs::saveFileName(QWidget *, const QString &caption,
                                       const QString &proposedPath)
{
    saveCaptions.append(caption);
    proposedPaths.append(proposedPath);
    return savePath;
}

bool RecordingDialogs::print(QPrinter *printer, QWidget *)
{
    ++printDialogs;
    // An empty printPdfPath counts as a cancel, and the printer is left untouched.
    if (printPdfPath.isEmpty())
        return false;
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(printPdfPath);
    return true;
}

// Resets the records and the queued answers, but keeps savePath, printPdfPath and onBox.
void RecordingDialogs::clear()
{
    boxes.clear();
    saveCaptions.clear();
    proposedPaths.clear();
    printDialogs = 0;
    boxAnswers.clear();
}
