#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP server on 127.0.0.1 for the main window's tests: it answers every
// GET with the files of one folder (the test pages) and records each request's
// target exactly as it arrived, so a test sees which address was asked for.
// Runs on the test's thread: requests are served while the event loop runs.
class PageServer : public QObject {
    Q_OBJECT
public:
    explicit PageServer(const QString& pagesDir, QObject* parent = nullptr);

    bool isListening() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // Request targets in the order they came, percent-encoding as sent ("/a%20b.html").
    QList<QByteArray> requests() const { return received; }
    int requestCount(const QByteArray& target) const { return received.count(target); }

private:
    void serve(QTcpSocket* socket);

    QTcpServer* server;
    QString pages;
    QList<QByteArray> received;
};
